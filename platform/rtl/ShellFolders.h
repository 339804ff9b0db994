// The machine's well-known folders, as the shell's folder services give them on Windows.
#pragma once

#include <string>

// The common application-data folder: the value of PROGRAMDATA when it is set and not empty,
// otherwise "/var/lib". Read anew at every call; no trailing "/".
std::string GetCommonAppDataFolder();
