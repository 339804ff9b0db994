// The plug-in's own resources (RCDATA): files compiled into this module with .incbin and found by
// name through this module only; a host's or another module's resources are never seen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

struct TModuleResource {
  const uint8_t* Data = nullptr;
  std::size_t Size = 0;
  std::string_view Bytes() const { return {reinterpret_cast<const char*>(Data), Size}; }
};

// Raised when a resource of that name does not exist: "Resource NAME not found".
class EResNotFound : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Looks a resource up by name (exact, case-sensitive); false when there is none.
bool FindModuleResource(std::string_view Name, TModuleResource& Resource);
// As FindModuleResource, throwing EResNotFound when there is none.
TModuleResource LoadModuleResource(std::string_view Name);
