#include "ModuleResources.h"

#include <string>

namespace {

// Emitted by the generated assembler file of this module: one row per resource, then a row of
// zeros. Hidden, so that only code of this module can reach it.
struct TResourceRow {
  const char* Name;
  const uint8_t* Data;
  uint64_t Size;
};

}  // namespace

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

TModuleResource LoadModuleResource(std::string_view Name) {
  TModuleResource r;
  if (!FindModuleResource(Name, r)) throw EResNotFound("Resource " + std::string(Name) + " not found");
  return r;
}
