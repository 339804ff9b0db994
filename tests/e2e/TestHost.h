// A host inside a test: loads libvarnikon.so by path (once per process, from the folder of the test
// executable, where the build puts every binary), implements IVarnikonCallback by recording each
// call (its name and its JSON as UTF-8) in order, and pumps the calling thread's messages until a
// condition holds or a deadline passes.
//
//   vk::test::TTestHost host;                   // one service, created at once
//   host.Init(R"({"BaseURL":"localhost:1/vk"})");
//   ASSERT_TRUE(host.WaitForCalls(1));
//   EXPECT_EQ(host.Calls[0].Name, "OnInitialized");
#pragma once

#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../host/NamedCallback.h"
#include "InterfaceText.h"
#include "VarnikonIntf.h"
#include "winmsg.h"

namespace vk::test {

// The plug-in, opened by path and kept loaded for the life of the process.
class TPlugin {
 public:
  static TPlugin& Get() {
    static TPlugin plugin;
    return plugin;
  }
  TCreateInstanceFunc CreateInstance = nullptr;
  std::string Path;

 private:
  TPlugin() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) throw std::runtime_error("cannot read /proc/self/exe");
    std::string exe(buf, static_cast<size_t>(n));
    Path = exe.substr(0, exe.rfind('/')) + "/libvarnikon.so";
    void* lib = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) throw std::runtime_error("cannot load " + Path + ": " + dlerror());
    CreateInstance = reinterpret_cast<TCreateInstanceFunc>(dlsym(lib, "CreateInstance"));
    if (!CreateInstance) throw std::runtime_error("libvarnikon.so has no CreateInstance");
  }
};

struct TCall {
  std::string Name;
  std::string Json;  // UTF-8
  bool Null = false;  // the null pointer (the empty text) was passed
};

// Dispatches the calling thread's messages until Pred holds or TimeoutMs has passed; true when Pred
// holds. Waits in MsgWaitForMultipleObjects, which also delivers messages sent to this thread, at
// most PollMs at a time, so that a condition that no message announces is seen too.
inline bool PumpUntil(const std::function<bool()>& Pred, int TimeoutMs = 30000, int PollMs = 20) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
      if (Pred()) return true;
    }
    if (Pred()) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Pred();
    MsgWaitForMultipleObjects(0, nullptr, 0, static_cast<DWORD>(left < PollMs ? left : PollMs), QS_ALLINPUT);
  }
}

// Threads of this process (entries of /proc/self/task).
inline int ThreadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (const dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// The ids of this process's threads. A thread that has just been joined can stay listed for a
// moment, so "nothing started" and "everything ended" are asked as NewThreads(Before) == 0, which
// such a leftover of an earlier step cannot spoil, rather than by comparing counts.
inline std::set<std::string> ThreadIds() {
  std::set<std::string> ids;
  if (DIR* d = opendir("/proc/self/task")) {
    while (const dirent* e = readdir(d))
      if (e->d_name[0] != '.') ids.insert(e->d_name);
    closedir(d);
  }
  return ids;
}
// Threads listed now that were not listed in Before.
inline size_t NewThreads(const std::set<std::string>& Before) {
  size_t n = 0;
  for (const std::string& id : ThreadIds())
    if (!Before.count(id)) ++n;
  return n;
}

class TTestHost final : public TNamedCallback {
 public:
  // Creates one service at once (Create = false: none; use CreateService).
  explicit TTestHost(bool Create = true) {
    if (Create) CreateService();
  }
  ~TTestHost() { ReleaseService(); }
  TTestHost(const TTestHost&) = delete;
  TTestHost& operator=(const TTestHost&) = delete;

  void CreateService() {
    ReleaseService();
    TPlugin::Get().CreateInstance(&Service);
    if (!Service) throw std::runtime_error("CreateInstance gave no service");
  }
  // Releases the test's reference (the last one, unless the test took more).
  void ReleaseService() {
    if (Service) {
      IVarnikonService* s = Service;
      Service = nullptr;
      s->Release();
    }
  }

  // Calls with a UTF-8 text (empty: the null text).
  void Init(const std::string& Settings, bool WithCallback = true) {
    const TInterfaceText t = TInterfaceText::FromUtf8(Settings);
    Service->Init(t.Get(), WithCallback ? this : nullptr);
  }
  void Call(void (VK_STDCALL IVarnikonService::*Method)(VkText), const std::string& Args) {
    const TInterfaceText t = TInterfaceText::FromUtf8(Args);
    (Service->*Method)(t.Get());
  }

  bool WaitFor(const std::function<bool()>& Pred, int TimeoutMs = 30000) { return PumpUntil(Pred, TimeoutMs); }
  bool WaitForCalls(size_t N, int TimeoutMs = 30000) {
    return PumpUntil([&] { return Calls.size() >= N; }, TimeoutMs);
  }
  // The names of the recorded calls, in order.
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& c : Calls) out.push_back(c.Name);
    return out;
  }

  // Recorded callbacks, in order; OnCall (when set) runs inside each one, after recording.
  std::vector<TCall> Calls;
  std::function<void(const TCall&)> OnCall;
  IVarnikonService* Service = nullptr;

 private:
  void Received(const char* Name, VkText Json) override {
    Calls.push_back(TCall{Name, InterfaceTextToUtf8(Json), Json == nullptr});
    if (OnCall) OnCall(Calls.back());
  }
};

// Points PROGRAMDATA at a new private folder (under /tmp) and returns it; the folder is removed
// by RemoveFolder. Call before the first Init of the process for a process-wide data folder.
inline std::string MakeTempFolder(const char* Tag) {
  std::string tmpl = std::string("/tmp/vk-") + Tag + "-XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}
inline void RemoveFolder(const std::string& Folder) {
  if (Folder.rfind("/tmp/vk-", 0) == 0) std::system(("rm -rf '" + Folder + "'").c_str());
}

}  // namespace vk::test
