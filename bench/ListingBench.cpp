// listksiegdoc of an office with 200,000 stored documents over 50 clients (10 of them new) against
// an office with 30 documents, as the plug-in lists ("only_new_doc" 1) and for "only_new_doc" 0 and
// -1 with "count" 20: median time of one POST over HTTPS on a kept connection (one curl process).
// Prints both times and their ratio per listing (goal <= 2).
//
//   bench_listing [PKGDIR]   the package to install (default: the source tree's webservice/)
//
// Uses the running stack of VK_STACK_DIR when set, otherwise starts one in a temporary folder; the
// package is installed beside the stack's own (a database of its own), which is dropped at the end.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "BenchStack.h"
#include "CurlRun.h"
#include "StackEnv.h"

namespace {

namespace fs = std::filesystem;
using vk::stack::StackEnv;

constexpr int kRounds = 7;
constexpr int kPerRound = 15;

// One office of the benchmark: its clients and documents, the first kNew of them never fetched.
struct TOffice {
  std::string Name;
  int Clients;
  int Documents;
  int New;
};

const TOffice kSmall{"BENCH_SMALL_OFFICE", 3, 30, 10};
const TOffice kLarge{"BENCH_LARGE_OFFICE", 50, 200000, 10};

void Fill(const StackEnv& Env, const TOffice& O) {
  const std::string n = std::to_string(O.Clients);
  Env.query(
      "INSERT INTO trbn_osoby (nazwa, haslo, owner_id, active, create_time) VALUES (" + StackEnv::quote(O.Name) +
      ", PASSWORD('pw'), NULL, 1, NOW());"
      "SET @office = LAST_INSERT_ID();"
      "INSERT INTO trbn_osoby (nazwa, haslo, owner_id, active, create_time) SELECT CONCAT(" + StackEnv::quote(O.Name) +
      ", '_CLIENT_', seq), PASSWORD('c'), @office, 1, NOW() FROM seq_1_to_" + n + ";"
      "SET @first = (SELECT MIN(id) FROM trbn_osoby WHERE owner_id = @office);"
      // One document a minute, the clients in turn; the newest kNew never fetched.
      "INSERT INTO trbn_documents (osoba_id, load_time, first_get_time, description) "
      "SELECT @first + seq % " + n + ", '2015-01-01' + INTERVAL seq MINUTE, IF(seq > " +
      std::to_string(O.Documents - O.New) + ", NULL, '2016-01-01' + INTERVAL seq MINUTE), "
      "CONCAT('Faktura ', seq, '/2015') FROM seq_1_to_" + std::to_string(O.Documents) + ";"
      "ANALYZE TABLE trbn_documents;");
}

std::string Listing(const TOffice& O, int OnlyNew) {
  return "{\"funkcja\":\"listksiegdoc\",\"ksiegowa\":\"" + O.Name +
         "\",\"color\":\"pw\",\"color_nazwa\":\"pw\",\"from\":0,\"count\":20,\"only_new_doc\":" +
         std::to_string(OnlyNew) +
         ",\"from_time\":\"2000-01-01\",\"to_time\":\"2100-01-01\",\"order_ascending\":1}";
}

// Times (ms) of Count POSTs of Body on one connection of one curl process; empty on failure.
std::vector<double> Post(const StackEnv& Env, const std::string& Body, int Count) {
  char path[] = "/tmp/vk-bench-listing-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return {};
  const bool written = write(fd, Body.data(), Body.size()) == static_cast<ssize_t>(Body.size());
  close(fd);
  std::string cmd = "curl -sS --noproxy '' --cacert " + vk::stack::shellQuote(Env.caFile()) +
                    " -H 'Content-Type: application/json' --data-binary @" + path + " -w '%{time_total}\\n'";
  for (int i = 0; i < Count; ++i) {
    cmd += " -o /dev/null ";
    cmd += vk::stack::shellQuote(Env.url());
  }
  std::vector<double> ms;
  if (FILE* p = written ? popen(cmd.c_str(), "r") : nullptr) {
    char line[64];
    while (std::fgets(line, sizeof line, p)) ms.push_back(std::atof(line) * 1000);
    if (pclose(p) != 0) ms.clear();
  }
  std::remove(path);
  if (static_cast<int>(ms.size()) != Count) ms.clear();
  return ms;
}

double Median(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  return V.empty() ? 0 : V[V.size() / 2];
}

// Rows of the listing's answer (-1 when it is no listing).
int Rows(const StackEnv& Env, const std::string& Body) {
  const auto r = vk::stack::runCurl(Env.caFile(), {Env.url()}, &Body);
  if (r.status != 200 || r.body.find("\"error\":0") == std::string::npos) return -1;
  int n = 0;
  for (std::size_t at = r.body.find("\"load_time\""); at != std::string::npos; at = r.body.find("\"load_time\"", at + 1))
    ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string source = VK_SOURCE_DIR;
  const std::string package = argc > 1 ? argv[1] : source + "/webservice";
  vk::bench::TBenchStack stack(source);
  if (!stack.Ok()) return 1;
  const std::string& script = stack.Script();
  const std::string& stackDir = stack.Dir();
  const std::string name = "bench_listing_" + std::to_string(std::random_device{}() % 1000000);
  int rc = 0;
  if (system((script + "install '" + stackDir + "' '" + package + "' " + name + " >/dev/null").c_str()) != 0) {
    std::fprintf(stderr, "cannot install %s\n", package.c_str());
    rc = 1;
  } else {
    const StackEnv env(stackDir + "/install-" + name + ".env");
    std::printf("filling: %d documents over %d clients, and %d over %d (%d new in each)\n", kLarge.Documents,
                kLarge.Clients, kSmall.Documents, kSmall.Clients, kLarge.New);
    Fill(env, kSmall);
    Fill(env, kLarge);
    for (const int onlyNew : {1, 0, -1}) {
      const std::string small = Listing(kSmall, onlyNew), large = Listing(kLarge, onlyNew);
      const int rowsSmall = Rows(env, small), rowsLarge = Rows(env, large);
      const int expected = onlyNew == 1 ? kLarge.New : 20;
      if (rowsSmall != expected || rowsLarge != expected) {
        std::fprintf(stderr, "only_new_doc %d: %d and %d rows, expected %d\n", onlyNew, rowsSmall, rowsLarge, expected);
        rc = 1;
        continue;
      }
      std::vector<double> all[2];
      for (int round = 0; round < kRounds; ++round)
        for (int which = 0; which < 2; ++which) {
          const auto ms = Post(env, which == 0 ? small : large, kPerRound);
          if (ms.empty()) rc = 1;
          // The first POST of a process also makes the TLS connection.
          all[which].insert(all[which].end(), ms.begin() + (ms.empty() ? 0 : 1), ms.end());
        }
      const double s = Median(all[0]), l = Median(all[1]);
      std::printf("only_new_doc %2d, count 20: %d documents %.2f ms, %d documents %.2f ms, ratio %.2f (goal <= 2)\n",
                  onlyNew, kSmall.Documents, s, kLarge.Documents, l, s > 0 ? l / s : 0.0);
    }
    env.query("DROP DATABASE " + env.get("VK_DB_NAME"));
    fs::remove_all(env.webroot());
  }
  if (!stack.Stop()) rc = 1;
  return rc;
}
