// A host inside a test: loads the plug-in (libvarnikon.so, varnikon.dll) by path (once per process, from the folder of the test
// executable, where the build puts every binary), implements IVarnikonCallback by recording each
// call (its name and its JSON as UTF-8) in order, and pumps the calling thread's messages until a
// condition holds or a deadline passes.
//
//   vk::test::TTestHost host;                   // one service, created at once
//   host.Init(R"({"BaseURL":"localhost:1/vk"})");
//   ASSERT_TRUE(host.WaitForCalls(1));
//   EXPECT_EQ(host.Calls[0].Name, "OnInitialized");
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../../host/NamedCallback.h"
#include "DynamicLibrary.h"
#include "Files.h"
#include "InterfaceText.h"
#include "Paths.h"
#include "ShellFolders.h"
#include "TestSystem.h"
#include "VarnikonIntf.h"
#include "WinMessages.h"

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
    Path = JoinPath(vk::testsys::ExecutableFolder(), vk::testsys::PluginFileName);
    std::string error;
    TLibraryHandle lib = LoadDynamicLibrary(Path, error);
    if (!lib) throw std::runtime_error("cannot load " + Path + ": " + error);
    CreateInstance = reinterpret_cast<TCreateInstanceFunc>(LibrarySymbol(lib, "CreateInstance", error));
    if (!CreateInstance) throw std::runtime_error(Path + " has no CreateInstance");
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

// Threads of this process.
inline int ThreadCount() { return static_cast<int>(vk::testsys::ThreadIds().size()); }

// The ids of this process's threads. A thread that has just been joined can stay listed for a
// moment, so "nothing started" and "everything ended" are asked as NewThreads(Before) == 0, which
// such a leftover of an earlier step cannot spoil, rather than by comparing counts.
inline std::set<std::string> ThreadIds() { return vk::testsys::ThreadIds(); }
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

// A new private folder (under /tmp), removed with everything in it by RemoveFolder.
inline std::string MakeTempFolder(const char* Tag) { return vk::testsys::MakeTempFolder(Tag); }
inline void RemoveFolder(const std::string& Folder) { vk::testsys::RemoveTempFolder(Folder); }

// The common application-data folder the plug-in is to use, its "Varnik" folder empty. Linux: Root,
// PROGRAMDATA pointed at it (call before the first Init of the process for a process-wide data
// folder). Windows: the machine's folder, whatever Root is (the tests that use it hold one lock).
inline std::string UseDataRoot(const std::string& Root) {
  if (vk::testsys::DataFolderFollowsEnvironment()) {
    vk::testsys::SetEnv("PROGRAMDATA", Root);
    return Root;
  }
  const std::string machine = GetCommonAppDataFolder();
  const std::string varnik = JoinPath(machine, "Varnik");
  // The TLS library files of a test process that is still ending (Wine lets go of its mappings a
  // moment after) cannot be deleted yet: wait for them to go.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    RemoveFile(varnik);  // a file that a test put in the folder's way
    DeleteTree(varnik);
    if (!FileExists(varnik) && !DirectoryExists(varnik)) break;
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("cannot empty " + varnik);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return machine;
}
// The plug-in's module folder in a data root, with its final separator.
inline std::string ModuleFolderOf(const std::string& DataRoot) {
  return JoinPath(JoinPath(DataRoot, "Varnik"), "Varnikon") + PathDelim;
}
// Path with the final separator the plug-in gives a folder it reports.
inline std::string AsReportedFolder(const std::string& Path) { return IncludeTrailingPathDelimiter(Path); }

// Removes what the plug-in left in the data root of UseDataRoot (and Root, when it is a temporary
// folder).
inline void ReleaseDataRoot(const std::string& DataRoot, const std::string& Root) {
  if (DataRoot != Root) {
    RemoveFile(JoinPath(DataRoot, "Varnik"));
    DeleteTree(JoinPath(DataRoot, "Varnik"));
  }
  RemoveFolder(Root);
}

}  // namespace vk::test
