/*
 * Builds the module folder's path afresh on each call, while one shared state object remembers the
 * module name and whether the folder was created.
 */
#include "SpecialFolders.h"

#include "Files.h"
#include "Paths.h"
#include "ProcessInfo.h"
#include "ShellFolders.h"

namespace {

struct TFolderState {
  std::string ModuleName;
  // Separate from the text, so an empty name also counts as known.
  bool NameKnown = false;
  bool FolderCreated = false;
};

TFolderState& State() {
  static TFolderState s;
  return s;
}

}  // namespace

std::string TSpecialFolders::GetModuleName() {
  TFolderState& s = State();
  if (!s.NameKnown) {
    s.NameKnown = true;
    s.ModuleName = GetExecutableBaseName();
  }
  return s.ModuleName;
}

void TSpecialFolders::SetModuleName(const std::string& Value) {
  TFolderState& s = State();
  s.ModuleName = Value;
  s.NameKnown = true;
}

std::string TSpecialFolders::GetModuleFolder(bool ForceCreate) {
  std::string base = GetCommonAppDataFolder();
  // Bases "/x" and "/x/" both lead to "/x/Varnik/", without a doubled separator.
  if (!base.empty() && IsPathDelimiter(base.back())) base.pop_back();
  const std::string path = base + PathDelim + "Varnik" + PathDelim + GetModuleName();
  TFolderState& s = State();
  // A failed attempt leaves the flag false, so the next creating call tries again.
  if (ForceCreate && !s.FolderCreated) s.FolderCreated = ForceDirectories(path);
  return path + PathDelim;
}
