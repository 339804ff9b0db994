// The machine's well-known folders on Linux.
#include "../ShellFolders.h"

#include <cstdlib>

// Uses PROGRAMDATA without trailing slashes ("/" stays "/"), or "/var/lib" when it is unset or
// empty.
std::string GetCommonAppDataFolder() {
  const char* value = std::getenv("PROGRAMDATA");
  if (value && *value) {
    std::string path(value);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
  }
  return "/var/lib";
}
