// varnikon-host: a small command-line host for the plug-in. Loads the plug-in by path,
// implements IVarnikonCallback, pumps window messages on its thread and prints one line per
// callback: its name, a blank, its JSON.
//
//   varnikon-host [--timeout MS] PLUGIN OP JSON [OP JSON ...]
//
// OP is init, register-office, change-password, check-login, fetch-new-documents,
// list-documents, reserved, mark-booked, cleanup or extract-server-package (cleanup takes no JSON).
// After each operation that leads to a callback the host waits for its final callback (or
// OnRequestFailed) before it starts the next; after the last one it ends. Exit status: 0 when every
// awaited callback came, 1 on a time-out, 2 on a usage or loading error.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "DynamicLibrary.h"
#include "InterfaceText.h"
#include "NamedCallback.h"
#include "VarnikonIntf.h"
#include "WinMessages.h"

namespace {

class THostCallback final : public TNamedCallback {
 public:
  // Callbacks that end the operation being waited for.
  std::set<std::string> Awaited;
  bool Done = false;

 private:
  void Received(const char* Name, VkText Json) override {
    std::cout << Name << ' ' << InterfaceTextToUtf8(Json) << std::endl;
    if (Awaited.count(Name)) Done = true;
  }
};

struct TOperation {
  const char* Name;
  void (VK_STDCALL IVarnikonService::*Method)(VkText);  // null for init and cleanup
  std::set<std::string> Ends;                // empty: nothing to wait for
};

const std::vector<TOperation>& Operations() {
  static const std::vector<TOperation> ops = {
      {"init", nullptr, {"OnInitialized", "OnRequestFailed"}},
      {"register-office", &IVarnikonService::RegisterOffice, {"OnOfficeRegistered", "OnInitialized", "OnRequestFailed"}},
      {"change-password", &IVarnikonService::ChangePassword, {"OnPasswordChanged", "OnRequestFailed"}},
      {"check-login", &IVarnikonService::CheckLogin, {"OnLoginChecked", "OnInitialized", "OnRequestFailed"}},
      {"fetch-new-documents", &IVarnikonService::FetchNewDocuments, {"OnListingFinished", "OnRequestFailed"}},
      {"list-documents", &IVarnikonService::ListDocuments, {"OnDocumentList", "OnRequestFailed"}},
      {"reserved", &IVarnikonService::Reserved, {}},
      {"mark-booked", &IVarnikonService::MarkBooked, {"OnDocumentBooked", "OnRequestFailed"}},
      {"cleanup", nullptr, {}},
      {"extract-server-package", &IVarnikonService::ExtractServerPackage, {}},
  };
  return ops;
}

const TOperation* FindOperation(const std::string& Name) {
  for (const auto& op : Operations())
    if (Name == op.Name) return &op;
  return nullptr;
}

// Dispatches messages until Done is set or the time is up.
bool Pump(const bool& Done, int TimeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
      if (Done) return true;
    }
    if (Done) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    MsgWaitForMultipleObjects(0, nullptr, 0, static_cast<DWORD>(left), QS_ALLINPUT);
  }
}

int Usage() {
  std::cerr << "usage: varnikon-host [--timeout MS] PLUGIN OP JSON [OP JSON ...]\n"
               "OP: init, register-office, change-password, check-login, fetch-new-documents,\n"
               "    list-documents, reserved, mark-booked, cleanup (no JSON), extract-server-package\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int timeoutMs = 60000;
  int i = 1;
  if (i + 1 < argc && std::strcmp(argv[i], "--timeout") == 0) {
    timeoutMs = std::atoi(argv[i + 1]);
    if (timeoutMs <= 0) return Usage();
    i += 2;
  }
  if (i >= argc) return Usage();
  const std::string pluginPath = argv[i++];

  // Check the whole command line before anything runs.
  struct TStep {
    const TOperation* Op;
    std::string Json;
  };
  std::vector<TStep> steps;
  while (i < argc) {
    const TOperation* op = FindOperation(argv[i]);
    if (!op) {
      std::cerr << "unknown operation: " << argv[i] << "\n";
      return Usage();
    }
    ++i;
    std::string json;
    if (std::strcmp(op->Name, "cleanup") != 0) {
      if (i >= argc) return Usage();
      json = argv[i++];
    }
    steps.push_back({op, json});
  }

  std::string loadError;
  TLibraryHandle lib = LoadDynamicLibrary(pluginPath, loadError);
  if (!lib) {
    std::cerr << "cannot load " << pluginPath << ": " << loadError << "\n";
    return 2;
  }
  auto create = reinterpret_cast<TCreateInstanceFunc>(LibrarySymbol(lib, "CreateInstance", loadError));
  if (!create) {
    std::cerr << pluginPath << " has no CreateInstance\n";
    return 2;
  }

  THostCallback callback;
  IVarnikonService* service = nullptr;
  create(&service);
  if (!service) {
    std::cerr << "CreateInstance gave no service\n";
    return 2;
  }

  int status = 0;
  try {
    for (const TStep& step : steps) {
      callback.Awaited = step.Op->Ends;
      callback.Done = false;
      const TInterfaceText text = TInterfaceText::FromUtf8(step.Json);
      if (std::strcmp(step.Op->Name, "init") == 0)
        service->Init(text.Get(), &callback);
      else if (std::strcmp(step.Op->Name, "cleanup") == 0)
        service->Cleanup();
      else
        (service->*step.Op->Method)(text.Get());
      if (!step.Op->Ends.empty() && !Pump(callback.Done, timeoutMs)) {
        std::cerr << "time-out waiting for the answer of " << step.Op->Name << "\n";
        status = 1;
        break;
      }
    }
  } catch (const std::exception& e) {
    std::cerr << "error: " << e.what() << "\n";
    status = 2;
  }
  service->Release();
  // The plug-in stays loaded: the process ends here.
  return status;
}
