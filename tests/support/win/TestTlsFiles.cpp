// The tests' OpenSSL files on Windows: the DLLs the build made (VK_TEST_OPENSSL_DIR).
#include "../TestTlsFiles.h"

#include <windows.h>
#include <psapi.h>

#include <vector>

#include "UnicodeText.h"

namespace vk::testsys {

namespace {

// Names the OpenSSL DLLs the tests use and tells whether a given file is loaded in this process.
// LibraryFileLoaded brings both the wanted path and the modules' names through Canonical, so
// relative parts, slashes and case do not hide a match.
std::wstring W(const std::string& S) {
  const std::u16string u = Utf8ToUtf16(S);
  return std::wstring(u.begin(), u.end());
}

// The full, case-folded form of a path, as the module list shows it.
std::wstring Canonical(const std::wstring& Path) {
  std::wstring full(MAX_PATH * 4, L'\0');
  const DWORD n = GetFullPathNameW(Path.c_str(), DWORD(full.size()), full.data(), nullptr);
  // A failed or too long result becomes an empty string, not a cut one: for too small a buffer the
  // call returns the size it needs.
  full.resize(n && n < full.size() ? n : 0);
  CharLowerBuffW(full.data(), DWORD(full.size()));
  return full;
}

}  // namespace

std::string TlsCryptoFile() { return VK_TEST_OPENSSL_DIR "/libcrypto-1_1.dll"; }
std::string TlsLibraryFile() { return VK_TEST_OPENSSL_DIR "/libssl-1_1.dll"; }

std::string OtherLibraryFile() {
  wchar_t dir[MAX_PATH];
  const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  const std::u16string u(reinterpret_cast<const char16_t*>(dir), n);
  return Utf16ToUtf8(u) + "\\ws2_32.dll";
}

bool LibraryFileLoaded(const std::string& Path) {
  const std::wstring wanted = Canonical(W(Path));
  std::vector<HMODULE> modules(1024);
  DWORD bytes = 0;
  if (!EnumProcessModules(GetCurrentProcess(), modules.data(), DWORD(modules.size() * sizeof(HMODULE)), &bytes))
    return false;
  // bytes can stand for more modules than the buffer held; the list then stays at 1024.
  modules.resize(bytes / sizeof(HMODULE) < modules.size() ? bytes / sizeof(HMODULE) : modules.size());
  for (HMODULE m : modules) {
    wchar_t name[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(m, name, MAX_PATH * 4);
    if (n && Canonical(std::wstring(name, n)) == wanted) return true;
  }
  return false;
}

}  // namespace vk::testsys
