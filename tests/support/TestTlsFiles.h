// The OpenSSL files the tests load and what the process has loaded: on Linux the system's own
// OpenSSL 3 (the real files behind libcrypto.so.3 and libssl.so.3), on Windows the build's mingw
// DLLs, the ones the plug-in carries as resources.
// Halves: unix/TestTlsFiles.cpp (dlopen, /proc/self/maps), win/TestTlsFiles.cpp (module list).
#pragma once

#include <string>

namespace vk::testsys {

// Full paths of the crypto and the TLS library.
std::string TlsCryptoFile();
std::string TlsLibraryFile();
// A real loadable library that is no OpenSSL (Linux libstdc++, Windows the system's ws2_32.dll).
std::string OtherLibraryFile();
// Path, a library file, is loaded in this process now.
bool LibraryFileLoaded(const std::string& Path);

}  // namespace vk::testsys
