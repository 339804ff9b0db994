// Path texts on POSIX: "/" is the one separator; a name may hold any byte but "/" and NUL.
#include "../Paths.h"

const char PathDelim = '/';

bool IsPathDelimiter(char C) { return C == '/'; }

bool HasPathDelimiter(std::string_view Path) { return Path.find('/') != std::string_view::npos; }

std::string IncludeTrailingPathDelimiter(const std::string& Path) {
  if (!Path.empty() && Path.back() == '/') return Path;
  return Path + "/";
}

std::string JoinPath(const std::string& Folder, std::string_view Name) {
  if (Folder.empty()) return std::string(Name);
  return IncludeTrailingPathDelimiter(Folder) + std::string(Name);
}

bool IsPlainName(std::string_view Name) {
  if (Name.empty() || Name == "." || Name == "..") return false;
  return Name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}
