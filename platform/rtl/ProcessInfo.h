// Facts about the running process.
#pragma once

#include <string>

// Full path of the process's executable (from /proc/self/exe); empty when it cannot be read.
std::string GetExecutablePath();
// The executable's file name without its folder and without its extension ("/usr/bin/Host.exe" ->
// "Host"; a name without a dot stays whole).
std::string GetExecutableBaseName();
