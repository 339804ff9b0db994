// Links for tests on Windows. Wine 8's CreateSymbolicLinkW reports success and makes nothing; a
// Unix symbolic link made by the Linux side is what Wine shows as one (a reparse point when it
// leads to a folder).
#include "../TestLinks.h"

#include <windows.h>

#include "../TestSystem.h"
#include "UnicodeText.h"

namespace vk::testsys {

namespace {

std::wstring W(const std::string& S) {
  const std::u16string u = Utf8ToUtf16(S);
  return std::wstring(u.begin(), u.end());
}

std::string ShellQuote(const std::string& S) {
  std::string q = "'";
  for (char c : S) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace

bool MakeSymbolicLink(const std::string& Target, const std::string& Link) {
  if (RunningUnderWine()) {
    // The Linux side reads the paths as its own: only absolute Unix paths (MakeTempFolder's) mean the same.
    if (Target.rfind('/', 0) != 0 || Link.rfind('/', 0) != 0) return false;
    return RunShell("ln -s " + ShellQuote(Target) + " " + ShellQuote(Link)).Status == 0;
  }
  const DWORD attr = GetFileAttributesW(W(Target).c_str());
  if (attr == INVALID_FILE_ATTRIBUTES) return false;
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (attr & FILE_ATTRIBUTE_DIRECTORY) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  return CreateSymbolicLinkW(W(Link).c_str(), W(Target).c_str(), flags) != 0;
}

bool MakeHardLink(const std::string& Target, const std::string& Link) {
  return CreateHardLinkW(W(Link).c_str(), W(Target).c_str(), nullptr) != 0;
}

void RemoveTempFolderWithLinks(const std::string& Folder) {
  if (RunningUnderWine() && Folder.rfind("/tmp/vk-", 0) == 0)
    RunShell("rm -rf " + ShellQuote(Folder));
  else
    RemoveTempFolder(Folder);
}

}  // namespace vk::testsys
