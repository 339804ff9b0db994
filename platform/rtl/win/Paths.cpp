// Path texts on Windows: "\" is written, "/" is read as a separator too; names follow the Win32
// naming rules.
#include "../Paths.h"

#include <array>
#include <cctype>

const char PathDelim = '\\';

bool IsPathDelimiter(char C) { return C == '\\' || C == '/'; }

bool HasPathDelimiter(std::string_view Path) { return Path.find_first_of("\\/") != std::string_view::npos; }

std::string IncludeTrailingPathDelimiter(const std::string& Path) {
  if (!Path.empty() && IsPathDelimiter(Path.back())) return Path;
  return Path + "\\";
}

std::string JoinPath(const std::string& Folder, std::string_view Name) {
  if (Folder.empty()) return std::string(Name);
  return IncludeTrailingPathDelimiter(Folder) + std::string(Name);
}

namespace {

// CON, PRN, AUX, NUL, COM1..9, LPT1..9, also with an extension ("NUL.txt"): devices, not files.
bool IsDeviceName(std::string_view Name) {
  const std::string_view stem = Name.substr(0, Name.find('.'));
  std::string upper;
  for (char c : stem) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static constexpr std::array<std::string_view, 4> plain = {"CON", "PRN", "AUX", "NUL"};
  for (std::string_view d : plain)
    if (upper == d) return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
         upper[3] <= '9';
}

}  // namespace

bool IsPlainName(std::string_view Name) {
  if (Name.empty() || Name == "." || Name == "..") return false;
  for (char c : Name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) return false;
  }
  // Windows drops a final dot or space, so the folder made would not carry this name.
  if (Name.back() == '.' || Name.back() == ' ') return false;
  return !IsDeviceName(Name);
}
