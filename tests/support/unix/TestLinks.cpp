// Links for tests on Linux.
#include "../TestLinks.h"

#include <unistd.h>

#include "../TestSystem.h"

namespace vk::testsys {

bool MakeSymbolicLink(const std::string& Target, const std::string& Link) {
  // The text of Target is stored unchecked, so a relative one is resolved from the folder of Link,
  // not from the current directory.
  return ::symlink(Target.c_str(), Link.c_str()) == 0;
}

bool MakeHardLink(const std::string& Target, const std::string& Link) {
  return ::link(Target.c_str(), Link.c_str()) == 0;
}

void RemoveTempFolderWithLinks(const std::string& Folder) { RemoveTempFolder(Folder); }

}  // namespace vk::testsys
