// The machine's well-known folders, as the shell's folder services give them.
// Halves: unix/ShellFolders.cpp, win/ShellFolders.cpp (SHGetSpecialFolderPathW, then
// SHGetFolderPathW, for CSIDL_COMMON_APPDATA).
#pragma once

#include <string>

// The common application-data folder, without a trailing separator; empty when the system gives
// none. Linux: the value of PROGRAMDATA when it is set and not empty, otherwise "/var/lib", read
// anew at every call.
std::string GetCommonAppDataFolder();
