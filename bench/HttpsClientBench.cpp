// 50 sequential POSTs with 1 MB answers against the local stack's nginx: our HTTPS client on its
// message loop versus one curl process with 50 URLs (one kept connection). Prints the wall times,
// their ratio and the TLS handshakes each made (our counter / curl's num_connects, and the distinct
// connection serials in nginx's access log).
//
// Uses the running stack of VK_STACK_DIR when set, otherwise starts one in a temporary folder.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>

#include "../platform/https/tests/HttpsTestSupport.h"
#include "BenchStack.h"
#include "StackEnv.h"

using Clock = std::chrono::steady_clock;
using vk::stack::StackEnv;

namespace {

constexpr int kRequests = 50;
constexpr std::size_t kAnswer = 1024 * 1024;
const char* kAgent = "vk-bench/1.0";  // nginx would close after each POST for an MSIE agent

std::string Url(const StackEnv& env, const std::string& tag, int i) {
  return "https://localhost:" + env.get("VK_HTTPS_PORT") + "/t/body.php?mode=length&size=" + std::to_string(kAnswer) +
         "&tag=" + tag + "_" + std::to_string(i);
}

std::size_t DistinctConnections(const StackEnv& env, const std::string& tag) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::ifstream in(env.get("VK_NGINX_ACCESS_LOG"));
    std::string line;
    std::set<std::string> conns;
    int lines = 0;
    while (std::getline(in, line)) {
      std::size_t c = line.find(" conn=");
      if (line.find("tag=" + tag + "_") != std::string::npos && c != std::string::npos) {
        conns.insert(line.substr(c + 6, line.find(' ', c + 6) - (c + 6)));
        ++lines;
      }
    }
    if (lines >= kRequests) return conns.size();
    usleep(20000);  // nginx writes its log line just after the answer
  }
  return 0;
}

struct TRun {
  double Ms = 0;
  std::size_t Handshakes = 0, LogConnections = 0;
  bool Ok = true;
};

TRun RunOurs(const StackEnv& env) {
  TRun run;
  httpstest::TTestClient t;
  t.Cli.Agent = kAgent;
  std::string tag = StackEnv::uniqueName("benchours");
  const std::string expected = httpstest::PatternBody(kAnswer);
  auto start = Clock::now();
  for (int i = 0; i < kRequests; ++i) {
    auto r = t.Post(Url(env, tag, i), "{\"funkcja\":\"bench\"}");
    if (r.Error || r.Status != 200 || r.Body.size() != kAnswer) run.Ok = false;
  }
  run.Ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (t.Last.Body != expected) run.Ok = false;
  run.Handshakes = t.Cli.ConnectionCount();
  run.LogConnections = DistinctConnections(env, tag);
  return run;
}

TRun RunCurl(const StackEnv& env, const std::string& dir) {
  TRun run;
  std::string tag = StackEnv::uniqueName("benchcurl");
  std::string body = dir + "/body.json";
  std::ofstream(body) << "{\"funkcja\":\"bench\"}";
  std::string cmd = "curl -s --noproxy '*' --cacert '" + env.caFile() + "' -A " + kAgent +
                    " -H 'Content-Type: application/json; charset=UTF-8' --data-binary @'" + body +
                    "' -w '%{http_code} %{num_connects} %{size_download}\\n'";
  for (int i = 0; i < kRequests; ++i) cmd += " -o /dev/null '" + Url(env, tag, i) + "'";
  auto start = Clock::now();
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  int rc = pclose(p);
  run.Ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::istringstream lines(out);
  int code = 0, connects = 0, answers = 0;
  long size = 0;
  while (lines >> code >> connects >> size) {
    ++answers;
    run.Handshakes += std::size_t(connects);
    if (code != 200 || size != long(kAnswer)) run.Ok = false;
  }
  if (rc != 0 || answers != kRequests) run.Ok = false;
  run.LogConnections = DistinctConnections(env, tag);
  return run;
}

}  // namespace

int main() {
  vk::bench::TBenchStack stack(VK_SOURCE_DIR);
  if (!stack.Ok()) return 1;
  const std::string& stackDir = stack.Dir();
  int rc = 0;
  {
    StackEnv env(stackDir + "/stack.env");
    env.trustTestCa();
    httpstest::UseSystemSsl();
    // One warm-up each (PHP-FPM, page cache), then three alternating rounds; the best of each counts.
    RunOurs(env);
    RunCurl(env, stackDir);
    TRun best[2];
    best[0].Ms = best[1].Ms = 1e18;
    for (int round = 0; round < 3; ++round) {
      TRun o = RunOurs(env), c = RunCurl(env, stackDir);
      std::printf("round %d: ours %.1f ms (%zu handshakes, %zu nginx connections)%s, curl %.1f ms (%zu handshakes, "
                  "%zu nginx connections)%s\n",
                  round + 1, o.Ms, o.Handshakes, o.LogConnections, o.Ok ? "" : " FAILED", c.Ms, c.Handshakes,
                  c.LogConnections, c.Ok ? "" : " FAILED");
      if (!o.Ok || !c.Ok) rc = 1;
      if (o.Ms < best[0].Ms) best[0] = o;
      if (c.Ms < best[1].Ms) best[1] = c;
    }
    double ratio = best[0].Ms / best[1].Ms;
    std::printf("%d POSTs with %zu-byte answers: ours %.1f ms, curl %.1f ms, ratio %.3f (goal <= 1.25); "
                "handshakes: ours %zu, curl %zu (goal 1 each)\n",
                kRequests, kAnswer, best[0].Ms, best[1].Ms, ratio, best[0].Handshakes, best[1].Handshakes);
  }
  if (!stack.Stop()) rc = 1;
  return rc;
}
