// Dynamic libraries and modules: dlopen/dlsym/dladdr on POSIX, LoadLibraryW/GetProcAddress/
// GetModuleHandleExW on Windows. Handles are opaque here. Every function may be called from any
// thread. Halves: unix/DynamicLibrary.cpp, win/DynamicLibrary.cpp.
#pragma once

#include <string>

using TLibraryHandle = void*;

// Loads the library Name (a path, or a bare name searched the system's way), its symbols bound at
// once and kept to itself. Null on failure, with the loader's own text in Error.
TLibraryHandle LoadDynamicLibrary(const std::string& Name, std::string& Error);
// The address of the exported Symbol, or null with the loader's own text in Error.
void* LibrarySymbol(TLibraryHandle Library, const char* Symbol, std::string& Error);
// Gives up one load of Library; null is ignored.
void FreeDynamicLibrary(TLibraryHandle Library);
// The module (shared object, DLL) that holds Address, as its instance handle: the base address on
// POSIX, the HMODULE on Windows. Null when no module holds it.
void* ModuleOfAddress(const void* Address);
