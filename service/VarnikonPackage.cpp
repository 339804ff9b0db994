// Clean-up of the plug-in's data folder, and writing out the web-service package.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FileUtils.h"
#include "ModuleResources.h"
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

// One folder's enumeration. Ends the enumeration and removes the folder on every way out, also when
// deleting an entry throws; the removal fails harmlessly while an entry survived.
class TFolderScan {
 public:
  explicit TFolderScan(const std::string& Folder) : FFolder(Folder) {
    // O_NOFOLLOW: a link that took a sub-folder's place meanwhile is not entered. A trailing "/"
    // (the module folder's own path) still resolves a link, as that path is the machine's choice.
    const int fd = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    FDir = ::fdopendir(fd);
    if (!FDir) ::close(fd);
  }
  ~TFolderScan() {
    if (!FDir) return;
    ::closedir(FDir);
    ::rmdir(FFolder.c_str());
  }
  TFolderScan(const TFolderScan&) = delete;
  TFolderScan& operator=(const TFolderScan&) = delete;

  DIR* Dir() const { return FDir; }

 private:
  const std::string& FFolder;
  DIR* FDir = nullptr;
};

}  // namespace

void TVarnikon::Cleanup() {
  // Inside a call or a callback the clean-up waits until the guard goes (see TBusyGuard).
  if (Busy()) {
    FCleanupPending = true;
    return;
  }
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

void TVarnikon::ExtractServerPackage(VkText Args) {
  try {
    const ISuperObject args = ParseArgs(Args);
    if (!args || !args->IsObject()) return;
    const std::string target = args->S("ExtractCloudPath");
    if (target.empty()) return;
    // Failure shows when the first file cannot be written.
    ForceDirectories(target);
    for (const TPackageFile& file : PackageFiles) ExtractResource(file.ResName, target + "/" + std::string(file.FileName));
  } catch (...) {
    // Every failure is dropped; files written before it stay.
  }
}

void TVarnikon::DeleteTree(const std::string& Folder) {
  TFolderScan scan(Folder);
  if (!scan.Dir()) return;
  while (const dirent* entry = ::readdir(scan.Dir())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Joined as they come: the module folder's path ends with "/", giving "//", which is harmless.
    const std::string path = Folder + "/" + name;
    bool isFolder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      isFolder = ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (isFolder)
      DeleteTree(path);
    else
      ::unlink(path.c_str());  // a link goes as a link; a failure leaves the entry
  }
}

void TVarnikon::ExtractResource(std::string_view ResName, const std::string& FileName) {
  const TModuleResource res = LoadModuleResource(ResName);
  WriteFileBytes(FileName, res.Data, res.Size);
}
