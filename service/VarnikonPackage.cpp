// Clean-up of the plug-in's data folder, and writing out the web-service package.
#include "Files.h"
#include "Paths.h"
#include "Resources.h"
#include "SpecialFolders.h"
#include "VarnikonMain.h"

namespace {

// The package files in the order they are written: resource name, file name in the target folder.
struct TPackageFile {
  std::string_view ResName;
  std::string_view FileName;
};
constexpr TPackageFile PackageFiles[] = {
    {"FUNCTIONS", "functions.php"},
    {"INDEX", "index.php"},
    {"SETTINGS", "settings.inc.php"},
    {"DATABASE", "varnik_tabrilon.sql"},
};

}  // namespace

void VK_STDCALL TVarnikon::Cleanup() {
  // Behind calls that wait already, it waits too; inside a call or a callback the clean-up waits
  // until the guard goes (see TBusyGuard).
  if (MustWait()) {
    FDeferredCalls.push_back([this] { Cleanup(); });
    return;
  }
  if (Busy()) {
    FCleanupPending = true;
    return;
  }
  CleanupNow();
}

void TVarnikon::CleanupNow() {
  try {
    // The worker's TLS objects give up their loads as it ends, so the library files are no longer
    // in use by this service when they are deleted. No further unload here: any load still held
    // belongs to another service of this process, whose TLS would break under it.
    StopWorker();
    // Without a prior Init the name would still be the host executable's.
    TSpecialFolders::SetModuleName("Varnikon");
    DeleteTree(TSpecialFolders::GetModuleFolder(false));
  } catch (...) {
    // Nothing is reported: what could not be deleted stays.
  }
}

void VK_STDCALL TVarnikon::ExtractServerPackage(VkText Args) {
  if (DeferCall(&TVarnikon::ExtractServerPackage, Args)) return;
  try {
    const ISuperObject args = ParseArgs(Args);
    if (!args || !args->IsObject()) return;
    const std::string target = args->S("ExtractCloudPath");
    if (target.empty()) return;
    // Failure shows when the first file cannot be written.
    ForceDirectories(target);
    for (const TPackageFile& file : PackageFiles)
      ExtractResource(file.ResName, target + PathDelim + std::string(file.FileName));
  } catch (...) {
    // Every failure is dropped; files written before it stay.
  }
}

void TVarnikon::ExtractResource(std::string_view ResName, const std::string& FileName) {
  const TModuleResource res = LoadModuleResource(ResName);
  WriteFileBytes(FileName, res.Data, res.Size);
}
