#include "SslContext.h"

#include "OpenSslApi.h"
#include "OpenSslLoader.h"
#include "SystemTrust.h"

TSslContext::TSslContext(TSslHttpCli* Owner) : FOwner(Owner) {}

TSslContext::~TSslContext() {
  if (FCtx) SslApi().SSL_CTX_free(FCtx);
  if (FLoaded) UnloadSsl();
}

void TSslContext::InitContext() {
  if (FCtx) return;
  if (!FLoaded) {
    LoadSsl();
    FLoaded = true;
  }
  const TSslApi& a = SslApi();
  a.ERR_clear_error();
  ssl_ctx_st* ctx = a.SSL_CTX_new(a.TLS_client_method());
  if (!ctx) throw ESslLoadError("Cannot create the TLS context: " + SslErrorText());
  a.SSL_CTX_set_verify(ctx, ossl::SSL_VERIFY_PEER, nullptr);
  // A missing default store is no failure here: verification then fails at the handshake.
  a.SSL_CTX_set_default_verify_paths(ctx);
  // And the roots the system keeps elsewhere (Windows: its ROOT store); one that OpenSSL cannot
  // read or already holds is passed over.
  if (x509_store_st* store = a.SSL_CTX_get_cert_store(ctx)) {
    ForEachSystemRoot([&](const unsigned char* Der, std::size_t Size) {
      const unsigned char* p = Der;
      if (x509_st* cert = a.d2i_X509(nullptr, &p, static_cast<long>(Size))) {
        a.X509_STORE_add_cert(store, cert);
        a.X509_free(cert);
      }
    });
  }
  a.ERR_clear_error();
  FCtx = ctx;
}
