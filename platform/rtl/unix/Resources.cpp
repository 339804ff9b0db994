// A module's resources on Linux: a table that vk_add_resources (unix/Resources.cmake) generates in
// an assembler file of the module, one row per resource, then a row of zeros.
#include "../Resources.h"

#include <string>

namespace {

struct TResourceRow {
  const char* Name;
  const uint8_t* Data;
  uint64_t Size;
};

}  // namespace

// Hidden, so that only code of this module can reach it.
extern "C" const TResourceRow VkResourceTable[] __attribute__((visibility("hidden")));

bool FindModuleResource(std::string_view Name, TModuleResource& Resource) {
  for (const TResourceRow* r = VkResourceTable; r->Name; ++r) {
    if (Name == r->Name) {
      Resource.Data = r->Data;
      Resource.Size = static_cast<std::size_t>(r->Size);
      return true;
    }
  }
  return false;
}
