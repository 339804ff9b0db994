#include "SslContext.h"

#include "OpenSslApi.h"
#include "OpenSslLoader.h"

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
  a.ERR_clear_error();
  FCtx = ctx;
}
