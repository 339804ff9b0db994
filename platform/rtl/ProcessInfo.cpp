// The part of the process unit that is the same on both systems.
#include "ProcessInfo.h"

#include "Paths.h"

std::string GetExecutableBaseName() {
  std::string name = GetExecutablePath();
  std::size_t cut = name.size();
  while (cut > 0 && !IsPathDelimiter(name[cut - 1])) --cut;
  name.erase(0, cut);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}
