// Facts about the running process. Halves: unix/ProcessInfo.cpp (/proc/self/exe, getpid, kill 0),
// win/ProcessInfo.cpp (GetModuleFileNameW of the process, GetCurrentProcessId, OpenProcess).
#pragma once

#include <cstdint>
#include <string>

// Full path of the process's executable; empty when it cannot be read.
std::string GetExecutablePath();
// The executable's file name without its folder and without its extension ("/usr/bin/Host.exe" or
// "C:\bin\Host.exe" -> "Host"; a name without a dot stays whole).
std::string GetExecutableBaseName();
// This process's id.
uint32_t CurrentProcessId();
// A process of that id runs (or may run: one that cannot be asked counts as running).
bool ProcessIsRunning(uint32_t Pid);
