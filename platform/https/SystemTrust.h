// The roots of trust the system keeps beyond OpenSSL's default verify paths (which honour
// SSL_CERT_FILE and SSL_CERT_DIR). Linux: none (the default paths are the system's store).
// Windows: the certificates of the ROOT system store (crypt32), where Windows keeps its trusted roots.
// Halves: unix/SystemTrust.cpp, win/SystemTrust.cpp.
#pragma once

#include <cstddef>
#include <functional>

// Calls Add with the DER bytes of each such root certificate.
void ForEachSystemRoot(const std::function<void(const unsigned char* Der, std::size_t Size)>& Add);
