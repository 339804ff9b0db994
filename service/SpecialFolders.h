// TSpecialFolders: the module name and the plug-in's data folder (the module folder): the common
// application-data folder, "Varnik", the module name and a final separator ("/" on Linux, "\" on
// Windows). Process-wide state, used on the host thread only.
#pragma once

#include <string>

class TSpecialFolders {
 public:
  TSpecialFolders() = delete;

  // The module name; until one is set, the host executable's name without folder and extension.
  static std::string GetModuleName();
  static void SetModuleName(const std::string& Value);
  // The module folder's path, ending with the separator. With ForceCreate it is also created (with
  // its parents) by the first creating call that succeeds; later calls create nothing.
  static std::string GetModuleFolder(bool ForceCreate);
};
