// The part of the resources unit that is the same on both systems.
#include "Resources.h"

#include <string>

TModuleResource LoadModuleResource(std::string_view Name) {
  TModuleResource r;
  if (!FindModuleResource(Name, r)) throw EResNotFound("Resource " + std::string(Name) + " not found");
  return r;
}
