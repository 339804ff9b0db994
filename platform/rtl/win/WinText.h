// Shared by the Windows halves of the rtl units: UTF-8 paths to the wide Win32 functions and back,
// and the system's text for an error number.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "../UnicodeText.h"

inline std::wstring WideText(std::string_view Utf8) {
  const std::u16string u = Utf8ToUtf16(Utf8);
  return std::wstring(u.begin(), u.end());
}

inline std::string Utf8Text(const wchar_t* Wide, std::size_t Length) {
  return Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(Wide), Length));
}

inline std::string Utf8Text(const std::wstring& Wide) { return Utf8Text(Wide.data(), Wide.size()); }

// The system's message for Error, without its line break.
inline std::string SystemErrorText(DWORD Error) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, Error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = n && buffer ? Utf8Text(buffer, n) : "error " + std::to_string(Error);
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}
