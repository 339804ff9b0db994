/*
 * Opens the OpenSSL libraries at run time and shares one table of their functions across the
 * process. A single state holds the file names, the load count, both handles and the table. The
 * first LoadSsl fills the table, later ones only raise the count, and the UnloadSsl that brings it
 * back to zero frees the libraries and empties the table. A caller must hold a load for as long as
 * it uses what SslApi returns.
 */
#include "OpenSslLoader.h"

#include <mutex>

#include "../rtl/DynamicLibrary.h"
#include "../rtl/Files.h"
#include "../rtl/Paths.h"
#include "OpenSslApi.h"

namespace {

// Lock guards the names, count and handles, but SslApi reads Api without it. That works because
// the table is filled or emptied only while the count is zero, never under a held load.
struct TLoaderState {
  std::mutex Lock;
  std::string CryptoName = "libcrypto-1_1.dll";
  std::string SslName = "libssl-1_1.dll";
  int Count = 0;
  TLibraryHandle Crypto = nullptr;
  TLibraryHandle Ssl = nullptr;
  TSslApi Api{};
};

TLoaderState& State() {
  // Built on first use, which C++ makes thread-safe and independent of the order in which other
  // static objects are set up.
  static TLoaderState s;
  return s;
}

// Opens one library; the message tells a missing file from a file that is no library.
TLibraryHandle OpenLibrary(const std::string& Name, const char* Kind) {
  std::string cause;
  TLibraryHandle h = LoadDynamicLibrary(Name, cause);
  if (h) return h;
  std::string what = std::string("Cannot load the ") + Kind + " library \"" + Name + "\": ";
  // Only a name with a path can be looked up on disk; for a bare name the loader chose where to
  // search, so the message leaves the cause open. A directory counts as present and is reported as
  // not loadable.
  if (HasPathDelimiter(Name)) {
    if (!FileExists(Name) && !DirectoryExists(Name))
      what += "the file is missing";
    else
      what += "the file is not a loadable library";
  } else {
    what += "not found or not a loadable library";
  }
  throw ESslLoadError(what + " (" + cause + ")");
}

// F is deduced from the table member, so the pointer takes the type declared in TSslApi. Nothing
// compares that type with the library's function, so the declarations there must be exact.
template <typename F>
void Resolve(TLibraryHandle Lib, const std::string& Name, const char* Kind, const char* Func, F& Target) {
  std::string cause;
  void* p = LibrarySymbol(Lib, Func, cause);
  if (!p)
    throw ESslLoadError(std::string("The ") + Kind + " library \"" + Name + "\" lacks the function " + Func +
                        " (" + cause + ")");
  Target = reinterpret_cast<F>(p);
}

void ResolveAll(TLoaderState& s) {
  TSslApi& a = s.Api;
  const std::string& c = s.CryptoName;
  const char* ck = "crypto";
// One token gives both the symbol's name and the table member, so the two cannot drift apart. A
// new function needs a member in TSslApi and a line here.
#define VK_CRYPTO(fn) Resolve(s.Crypto, c, ck, #fn, a.fn)
  VK_CRYPTO(ERR_get_error);
  VK_CRYPTO(ERR_error_string_n);
  VK_CRYPTO(ERR_clear_error);
  VK_CRYPTO(EVP_md5);
  VK_CRYPTO(EVP_Digest);
  VK_CRYPTO(HMAC);
  VK_CRYPTO(RAND_bytes);
  VK_CRYPTO(X509_VERIFY_PARAM_set1_ip_asc);
  VK_CRYPTO(OPENSSL_init_crypto);
  VK_CRYPTO(d2i_X509);
  VK_CRYPTO(X509_free);
  VK_CRYPTO(X509_STORE_add_cert);
#undef VK_CRYPTO
  const std::string& n = s.SslName;
  const char* sk = "TLS";
#define VK_SSL(fn) Resolve(s.Ssl, n, sk, #fn, a.fn)
  VK_SSL(TLS_client_method);
  VK_SSL(SSL_CTX_new);
  VK_SSL(SSL_CTX_free);
  VK_SSL(SSL_CTX_set_verify);
  VK_SSL(SSL_CTX_set_default_verify_paths);
  VK_SSL(SSL_CTX_get_cert_store);
  VK_SSL(SSL_new);
  VK_SSL(SSL_free);
  VK_SSL(SSL_set_fd);
  VK_SSL(SSL_connect);
  VK_SSL(SSL_read);
  VK_SSL(SSL_write);
  VK_SSL(SSL_shutdown);
  VK_SSL(SSL_get_error);
  VK_SSL(SSL_ctrl);
  VK_SSL(SSL_set1_host);
  VK_SSL(SSL_get0_param);
  VK_SSL(SSL_get_verify_result);
#undef VK_SSL
}

void CloseAll(TLoaderState& s) {
  FreeDynamicLibrary(s.Ssl);
  FreeDynamicLibrary(s.Crypto);
  s.Ssl = s.Crypto = nullptr;
  // Null pointers in the table are how SslErrorText notices that nothing is loaded.
  s.Api = TSslApi{};
}

}  // namespace

// Returns a copy made under the lock, so a later change of the name cannot touch it.
std::string GetSslCryptoLibName() {
  TLoaderState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  return s.CryptoName;
}

void SetSslCryptoLibName(const std::string& Name) {
  TLoaderState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  s.CryptoName = Name;
}

std::string GetSslLibName() {
  TLoaderState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  return s.SslName;
}

void SetSslLibName(const std::string& Name) {
  TLoaderState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  s.SslName = Name;
}

void LoadSsl() {
  TLoaderState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  if (s.Count > 0) {
    ++s.Count;
    return;
  }
  try {
    // Crypto first: the TLS library's dependency on it is then met by this file.
    s.Crypto = OpenLibrary(s.CryptoName, "crypto");
    s.Ssl = OpenLibrary(s.SslName, "TLS");
    ResolveAll(s);
#if defined(_WIN32)
    // Before any other call: OpenSSL would register its clean-up with the C runtime's atexit,
    // which belongs to the process, and exit would then call into the freed DLL. Windows unloads
    // it at the last UnloadSsl (built unpinned, so that Cleanup can delete the files).
    s.Api.OPENSSL_init_crypto(ossl::OPENSSL_INIT_NO_ATEXIT, nullptr);
#endif
  } catch (...) {
    // The count is still 0 here, so the next LoadSsl starts afresh and may use other names.
    CloseAll(s);
    throw;
  }
  s.Count = 1;
}

void UnloadSsl() {
  TLoaderState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  // A call without a held load is ignored; otherwise the count would go negative.
  if (s.Count == 0) return;
  if (--s.Count == 0) CloseAll(s);
}

int SslLoadCount() {
  TLoaderState& s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  return s.Count;
}

const TSslApi& SslApi() { return State().Api; }

std::string SslErrorText() {
  const TSslApi& a = SslApi();
  std::string out;
  if (!a.ERR_get_error) return out;
  // Each call takes the oldest entry off the queue, so the loop ends with it empty. OpenSSL keeps
  // one queue per thread: call this on the thread where the failure happened.
  for (unsigned long e; (e = a.ERR_get_error()) != 0;) {
    char buf[256];
    a.ERR_error_string_n(e, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out;
}
