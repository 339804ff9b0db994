// Clean-up and the web-service package.
#include "VarnikonMain.h"

// TEMPORARY: replaced by the package helper's Cleanup. Keep its first statement: inside a call or
// a callback the clean-up waits until the guard goes (see TVarnikon::TBusyGuard).
void TVarnikon::Cleanup() {
  if (Busy()) {
    FCleanupPending = true;
    return;
  }
  StopWorker();
}
// TEMPORARY: replaced by the package helper's ExtractServerPackage.
void TVarnikon::ExtractServerPackage(VkText) {}
// TEMPORARY: replaced by the package helper's DeleteTree.
void TVarnikon::DeleteTree(const std::string&) {}
// TEMPORARY: replaced by the package helper's ExtractResource.
void TVarnikon::ExtractResource(std::string_view, const std::string&) {}
