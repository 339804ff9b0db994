// Run-time loader of OpenSSL: the plug-in links neither libcrypto nor libssl; it opens the two files
// named here (crypto first, so that the TLS library's need for it is met by that very file) and
// resolves every function it uses by name.
//
// The names are process-wide. They are written on the host thread and read on the worker thread when a
// TLS context is first initialised; every function here may be called from any thread.
#pragma once

#include <stdexcept>
#include <string>

// Raised when a library cannot be loaded: what() names the file and the cause (missing, not a
// library, lacking a function), with the dynamic loader's own text.
class ESslLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// File names of the crypto and the TLS library: a bare name is searched the dynamic loader's way, a
// name holding a path separator is opened as that path. Defaults "libcrypto-1_1.dll" and "libssl-1_1.dll".
// A change takes effect at the next load that finds the libraries unloaded.
std::string GetSslCryptoLibName();
void SetSslCryptoLibName(const std::string& Name);
std::string GetSslLibName();
void SetSslLibName(const std::string& Name);

// Counted load: the first load opens both files and resolves every function; a later one only counts.
// Throws ESslLoadError and counts nothing when a file or a function is missing.
void LoadSsl();

// Gives up one load, if any is held; frees both libraries (TLS first) when the last one goes.
void UnloadSsl();

// Loads currently held (0: nothing loaded).
int SslLoadCount();
