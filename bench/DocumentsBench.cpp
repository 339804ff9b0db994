// FetchNewDocuments of 20 documents through varnikon-host, for documents of 1 MB and of 5 MB, against
// a reference client made of one curl process (the same 21 POSTs on one kept connection) plus Base64
// decoding and file writes, on the same stack. Prints, best of three rounds each:
// - the wall times and their ratio (goal <= 1.1);
// - the CPU time (user + system) of the host process against the curl process's own (goal <= 2 on
//   5 MB documents);
// - the host's peak memory against the idle host's (goal: at most idle + 3 x the largest document).
// nginx closes the host's connection after every answer (its default keepalive_disable msie6 takes
// the plug-in's agent, "MSIE 4.0"), so the host makes one TLS handshake per request, curl one in all.
//
// Uses the running stack of VK_STACK_DIR when set, otherwise starts one in a temporary folder.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Base64.h"
#include "BenchStack.h"
#include "StackEnv.h"
#include "SuperObject.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vk::stack::StackEnv;

constexpr int kDocuments = 20;

struct TChild {
  int Status = -1;
  double Ms = 0;
  double CpuMs = 0;
  long MaxRssKb = 0;
};

// Runs Argv with stdout into OutFile, on its own without the bench's memory. The child is started
// through this program's launcher mode: a peak resident size survives exec, so a child spawned
// straight from this (large) process would report this process's peak as its own.
TChild Run(const std::vector<std::string>& Argv, const std::string& OutFile);

// Launcher mode: "--launch OUTFILE PROGRAM ARGS...": forks, runs the program with stdout into
// OUTFILE and prints "STATUS MAXRSS_KB WALL_MS CPU_MS".
int Launch(int Argc, char** Argv) {
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(Argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, 1) < 0) _exit(127);
    close(fd);
    execvp(Argv[3], Argv + 3);
    _exit(127);
  }
  (void)Argc;
  int status = -1;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) < 0) return 1;
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  auto msOf = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  std::printf("%d %ld %.3f %.3f\n", status, usage.ru_maxrss, ms, msOf(usage.ru_utime) + msOf(usage.ru_stime));
  return 0;
}

std::string Self() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

TChild Run(const std::vector<std::string>& Argv, const std::string& OutFile) {
  const std::string self = Self();
  const std::string report = OutFile + ".launch";
  std::vector<std::string> full = {self, "--launch", OutFile};
  full.insert(full.end(), Argv.begin(), Argv.end());
  std::vector<char*> args;
  for (const auto& a : full) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  TChild child;
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream in(report);
    in >> child.Status >> child.MaxRssKb >> child.Ms >> child.CpuMs;
  }
  posix_spawn_file_actions_destroy(&actions);
  return child;
}

std::string ReadAll(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Bytes(unsigned Seed, std::size_t Size) {
  std::mt19937 gen(Seed);
  std::string s(Size, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

class TBench {
 public:
  TBench(const StackEnv& Env, std::string Dir, std::size_t DocumentSize) : FEnv(Env), FDir(std::move(Dir)) {
    const std::string exe = Self();
    FOut = exe.substr(0, exe.rfind('/'));
    FOffice = StackEnv::uniqueName("benchdocs");
    FPassword = "pw";
    const long long client = FEnv.addClient(FEnv.addOffice(FOffice, FPassword), StackEnv::uniqueName("benchcl"), "c");
    for (int i = 0; i < kDocuments; ++i) {
      char when[32];
      std::snprintf(when, sizeof when, "2021-01-01 00:00:%02d", i);
      FContents.push_back(Bytes(static_cast<unsigned>(i) + 1, DocumentSize));
      FIds.push_back(FEnv.addDocument(client, FContents.back(), std::nullopt, std::string_view(when)));
    }
    ::setenv("PROGRAMDATA", (FDir + "/programdata").c_str(), 1);
    fs::create_directories(FDir + "/programdata");
  }

  // Every document new again, both caches empty.
  void Reset() {
    std::string ids;
    for (long long id : FIds) {
      if (!ids.empty()) ids += ',';
      ids += std::to_string(id);
    }
    FEnv.query("UPDATE trbn_documents SET first_get_time=NULL WHERE id IN (" + ids + ")");
    fs::remove_all(FDir + "/cache");
    fs::remove_all(FDir + "/curl");
    fs::create_directories(FDir + "/curl");
  }

  std::string Settings() const {
    ISuperObject s = SO();
    s->SetS("OfficeName", FOffice);
    s->SetS("OfficePassword", FPassword);
    s->SetS("BaseURL", FEnv.base());
    s->SetS("CacheDir", FDir + "/cache");
    return JsonText(s);
  }

  TChild IdleHost() {
    return Run({FOut + "/varnikon-host", FOut + "/libvarnikon.so", "init", Settings()}, FDir + "/idle.out");
  }

  // The plug-in: Init (one login check), then FetchNewDocuments of the 20 documents.
  // VK_BENCH_HOST_WRAPPER: words put in front of the host's command (a profiler), when set.
  TChild Host(bool& Ok) {
    Reset();
    std::vector<std::string> argv;
    if (const char* wrap = getenv("VK_BENCH_HOST_WRAPPER")) {
      std::istringstream words(wrap);
      for (std::string w; words >> w;) argv.push_back(w);
    }
    for (const std::string& a :
         {FOut + "/varnikon-host", FOut + "/libvarnikon.so", std::string("init"), Settings(),
          std::string("fetch-new-documents"), std::string("{}")})
      argv.push_back(a);
    TChild c = Run(argv, FDir + "/host.out");
    std::istringstream lines(ReadAll(FDir + "/host.out"));
    std::string line;
    int received = 0;
    while (std::getline(lines, line))
      if (line.rfind("OnDocumentReceived ", 0) == 0 && line.find("\"error\":0") != std::string::npos) ++received;
    Ok = c.Status == 0 && received == kDocuments && Stored(FDir + "/cache/");
    return c;
  }

  // curl: the listing and the 20 downloads on one connection; then decoding and writing.
  TChild Curl(bool& Ok) {
    Reset();
    const std::string url = FEnv.url() + "/";
    std::vector<std::string> argv = {"curl"};
    auto add = [&](const std::string& body, int n) {
      const std::string file = FDir + "/curl/req" + std::to_string(n) + ".json";
      std::ofstream(file) << body;
      if (n > 0) argv.push_back("--next");
      for (const char* a : {"-sS", "--noproxy", "*", "--cacert"}) argv.push_back(a);
      argv.push_back(FEnv.caFile());
      for (const char* a : {"-H", "Content-Type: application/json", "-w", "%{num_connects}\\n"}) argv.push_back(a);
      argv.push_back("--data-binary");
      argv.push_back("@" + file);
      argv.push_back("-o");
      argv.push_back(FDir + "/curl/ans" + std::to_string(n) + ".json");
      argv.push_back(url);
    };
    ISuperObject list = SO();
    list->SetS("funkcja", "listksiegdoc");
    list->SetS("ksiegowa", FOffice);
    list->SetS("color", FPassword);
    list->SetS("color_nazwa", FPassword);
    list->SetI("from", 0);
    list->SetI("count", kDocuments);
    list->SetI("only_new_doc", 1);
    list->SetS("from_time", "2000-01-01");
    list->SetS("to_time", "2100-01-01");
    list->SetI("order_ascending", 1);
    add(JsonText(list), 0);
    for (int i = 0; i < kDocuments; ++i) {
      ISuperObject get = SO();
      get->SetS("funkcja", "getdoc");
      get->SetS("cos_nazwa", FOffice);
      get->SetS("color_nazwa", FPassword);
      get->SetI("file_id", FIds[i]);
      add(JsonText(get), i + 1);
    }
    TChild c = Run(argv, FDir + "/curl.out");
    const auto start = Clock::now();
    fs::create_directories(FDir + "/cache");
    for (int i = 0; i < kDocuments; ++i) {
      ISuperObject answer = ParseJson(ReadAll(FDir + "/curl/ans" + std::to_string(i + 1) + ".json"));
      if (!answer) continue;
      const std::string bytes = Base64Decode(answer->O("plik") ? answer->O("plik")->StringValue() : "");
      std::ofstream(FDir + "/cache/" + std::to_string(answer->I("id")) + ".png", std::ios::binary) << bytes;
    }
    // The curl process's own time plus the decoding and writing after it.
    c.Ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::istringstream connects(ReadAll(FDir + "/curl.out"));
    int sum = 0, n = 0, k = 0;
    while (connects >> k) sum += k, ++n;
    FCurlConnects = sum;
    Ok = c.Status == 0 && n == kDocuments + 1 && Stored(FDir + "/cache/");
    return c;
  }

  int CurlConnects() const { return FCurlConnects; }

 private:
  bool Stored(const std::string& Folder) const {
    for (int i = 0; i < kDocuments; ++i)
      if (ReadAll(Folder + std::to_string(FIds[i]) + ".png") != FContents[i]) return false;
    return true;
  }

  const StackEnv& FEnv;
  std::string FDir;
  std::string FOut;
  std::string FOffice;
  std::string FPassword;
  std::vector<long long> FIds;
  std::vector<std::string> FContents;
  int FCurlConnects = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "--launch") return Launch(argc, argv);
  const std::string source = VK_SOURCE_DIR;
  vk::bench::TBenchStack stack(source);
  if (!stack.Ok()) return 1;
  const std::string& stackDir = stack.Dir();
  // Sizes in MB from the command line (default: 1 and 5).
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoul(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {1, 5};
  int rc = 0;
  char work[] = "/tmp/vk-bench-docs-XXXXXX";
  if (!mkdtemp(work)) return 1;
  for (const std::size_t mb : sizes) {
    StackEnv env(stackDir + "/stack.env");
    env.trustTestCa();
    TBench bench(env, work + std::string("/") + std::to_string(mb), mb << 20);
    bool ok = true;
    // Warm-up: the data folder's TLS files, PHP-FPM, the page cache.
    bench.Host(ok);
    bench.Curl(ok);
    const TChild idle = bench.IdleHost();
    TChild host{0, 1e18, 1e18, 0}, curl{0, 1e18, 1e18, 0};
    for (int round = 1; round <= 3; ++round) {
      bool hostOk = false, curlOk = false;
      const TChild h = bench.Host(hostOk);
      const TChild c = bench.Curl(curlOk);
      std::printf("%zu MB round %d: host %.1f ms, CPU %.1f ms, peak %ld KiB%s; curl %.1f ms, CPU %.1f ms, %d "
                  "connections%s\n",
                  mb, round, h.Ms, h.CpuMs, h.MaxRssKb, hostOk ? "" : " FAILED", c.Ms, c.CpuMs,
                  bench.CurlConnects(), curlOk ? "" : " FAILED");
      if (!hostOk || !curlOk) rc = 1;
      host.Ms = std::min(host.Ms, h.Ms);
      host.CpuMs = std::min(host.CpuMs, h.CpuMs);
      host.MaxRssKb = std::max(host.MaxRssKb, h.MaxRssKb);
      curl.Ms = std::min(curl.Ms, c.Ms);
      curl.CpuMs = std::min(curl.CpuMs, c.CpuMs);
    }
    const double extraMb = (host.MaxRssKb - idle.MaxRssKb) / 1024.0;
    std::printf("%d documents of %zu MB: host %.1f ms, curl + decoding + writing %.1f ms, wall ratio %.3f "
                "(goal <= 1.1)\n",
                kDocuments, mb, host.Ms, curl.Ms, host.Ms / curl.Ms);
    // The CPU goal is set for documents of 5 MB.
    std::printf("%d documents of %zu MB: host CPU %.1f ms, curl CPU %.1f ms, CPU ratio %.3f%s\n", kDocuments, mb,
                host.CpuMs, curl.CpuMs, host.CpuMs / curl.CpuMs, mb == 5 ? " (goal <= 2)" : "");
    std::printf("%d documents of %zu MB: host peak memory %.1f MiB, idle host %.1f MiB: %.1f MiB above idle = "
                "%.2f x the largest document (goal <= 3)\n",
                kDocuments, mb, host.MaxRssKb / 1024.0, idle.MaxRssKb / 1024.0, extraMb,
                extraMb / static_cast<double>(mb));
    std::fflush(stdout);
  }
  fs::remove_all(work);
  if (!stack.Stop()) rc = 1;
  return rc;
}
