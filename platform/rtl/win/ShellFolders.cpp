// The machine's well-known folders on Windows: the shell's folder services.
#include "../ShellFolders.h"

#include <shlobj.h>

#include "WinText.h"

// Asks one shell call and, if it fails, a second one, then strips trailing separators, so
// "C:\ProgramData\" comes back as "C:\ProgramData"; a single remaining character is kept.
std::string GetCommonAppDataFolder() {
  wchar_t buf[MAX_PATH + 1] = {};
  if (!SHGetSpecialFolderPathW(nullptr, buf, CSIDL_COMMON_APPDATA, FALSE)) {
    buf[0] = 0;
    SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buf);
  }
  buf[MAX_PATH] = 0;
  std::string path = Utf8Text(std::wstring(buf));
  while (path.size() > 1 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  return path;
}
