// The plug-in's own RCDATA resources, found by name through its own module only: a host's or
// another module's resources are never seen. Linux: files compiled into the module with .incbin
// (a table the build generates); Windows: FindResourceW on the module that holds this code.
// Halves: unix/Resources.cpp, win/Resources.cpp.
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

// Looks a resource up by name (exact, case-sensitive on Linux; Windows compares names as it does);
// false when there is none. The bytes live as long as the module.
bool FindModuleResource(std::string_view Name, TModuleResource& Resource);
// As FindModuleResource, throwing EResNotFound when there is none.
TModuleResource LoadModuleResource(std::string_view Name);
