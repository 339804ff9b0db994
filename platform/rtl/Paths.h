// Path texts: the system's separator, joining, and what may be one folder name.
// Linux "/"; Windows "\" as the separator it writes, "/" read as one too.
// Halves: unix/Paths.cpp, win/Paths.cpp.
#pragma once

#include <string>
#include <string_view>

// The separator this system writes into paths and reported texts.
extern const char PathDelim;

// C separates folders in a path on this system.
bool IsPathDelimiter(char C);
// Path holds a separator of this system.
bool HasPathDelimiter(std::string_view Path);
// Path with exactly one separator appended unless it already ends with one.
std::string IncludeTrailingPathDelimiter(const std::string& Path);
// Folder, one separator unless Folder ends with one, Name. An empty Folder gives Name.
std::string JoinPath(const std::string& Folder, std::string_view Name);
// Name can be one folder or file name on this system: not empty, not "." or "..", no separator, no
// NUL; on Windows none of the characters it forbids (< > : " | ? * and 1..31) and no device name.
bool IsPlainName(std::string_view Name);
