// TLS context of the HTTPS client: the OpenSSL client context with verification on.
#pragma once

class TSslHttpCli;
struct ssl_ctx_st;

class TSslContext {
 public:
  // Owner: the client that will use this context (may be null); kept for reference only.
  explicit TSslContext(TSslHttpCli* Owner = nullptr);
  ~TSslContext();
  TSslContext(const TSslContext&) = delete;
  TSslContext& operator=(const TSslContext&) = delete;

  // Loads the libraries (one counted load per context, given back by the destructor) and creates the
  // client context: peer verification on, trusted roots from OpenSSL's default verify paths (which
  // honour SSL_CERT_FILE and SSL_CERT_DIR). A second call on an initialised context does nothing.
  // Throws ESslLoadError (OpenSslLoader.h) when a library cannot be loaded, and ESslLoadError with
  // OpenSSL's reason when the context cannot be created; the context then stays uninitialised.
  void InitContext();

  bool Initialized() const { return FCtx != nullptr; }
  TSslHttpCli* Owner() const { return FOwner; }
  // The OpenSSL SSL_CTX, or null before InitContext.
  ssl_ctx_st* Handle() const { return FCtx; }

 private:
  TSslHttpCli* FOwner;
  ssl_ctx_st* FCtx = nullptr;
  bool FLoaded = false;
};
