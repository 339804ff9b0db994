// The plug-in's resources on Windows: RCDATA resources of the module that holds this code, compiled
// in with windres (win/Resources.cmake).
#include "../Resources.h"

#include "../DynamicLibrary.h"
#include "WinText.h"

bool FindModuleResource(std::string_view Name, TModuleResource& Resource) {
  const auto module = static_cast<HMODULE>(ModuleOfAddress(reinterpret_cast<const void*>(&FindModuleResource)));
  if (!module || Name.empty()) return false;
  const std::wstring name = WideText(Name);
  HRSRC info = FindResourceW(module, name.c_str(), MAKEINTRESOURCEW(10));  // RT_RCDATA
  if (!info) return false;
  HGLOBAL loaded = LoadResource(module, info);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (!data) return false;
  // Lives as long as the module; nothing to free.
  Resource.Data = static_cast<const uint8_t*>(data);
  Resource.Size = SizeofResource(module, info);
  return true;
}
