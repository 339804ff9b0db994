// The local hosting stack a benchmark runs on: the running one of VK_STACK_DIR when it has a
// stack.env, otherwise one started in a temporary folder and stopped again by Stop().
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace vk::bench {

class TBenchStack {
 public:
  explicit TBenchStack(const std::string& SourceDir)
      : FScript("bash '" + SourceDir + "/tests/stack/stack.sh' ") {
    const char* given = getenv("VK_STACK_DIR");
    if (given && *given && std::filesystem::exists(std::string(given) + "/stack.env")) {
      FDir = given;
      FOk = true;
      return;
    }
    char tmpl[] = "/tmp/vk-bench-stack-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    FDir = tmpl;
    FOwn = true;
    FOk = system((FScript + "start '" + FDir + "' >/dev/null").c_str()) == 0;
    if (!FOk) std::fprintf(stderr, "cannot start the stack\n");
  }
  ~TBenchStack() { Stop(); }
  TBenchStack(const TBenchStack&) = delete;
  TBenchStack& operator=(const TBenchStack&) = delete;

  bool Ok() const { return FOk; }
  const std::string& Dir() const { return FDir; }
  // "bash '.../stack.sh' ", for further commands.
  const std::string& Script() const { return FScript; }

  // Stops a stack of its own (once); false when stopping failed.
  bool Stop() {
    if (!FOwn) return true;
    FOwn = false;
    const bool stopped = system((FScript + "stop '" + FDir + "' >/dev/null").c_str()) == 0;
    std::filesystem::remove_all(FDir);
    return stopped;
  }

 private:
  std::string FScript;
  std::string FDir;
  bool FOwn = false;
  bool FOk = false;
};

}  // namespace vk::bench
