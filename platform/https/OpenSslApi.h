// The OpenSSL functions the HTTPS client uses, resolved by name by the loader (OpenSslLoader.h).
// Only opaque types are declared here; no OpenSSL symbol is linked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct ssl_st;
struct ssl_ctx_st;
struct ssl_method_st;
struct evp_md_st;
struct engine_st;
struct X509_VERIFY_PARAM_st;
struct x509_st;
struct x509_store_st;
struct x509_store_ctx_st;

// Constant values of the OpenSSL API (stable across 1.1 and 3).
namespace ossl {
constexpr int SSL_ERROR_NONE = 0;
constexpr int SSL_ERROR_SSL = 1;
constexpr int SSL_ERROR_WANT_READ = 2;
constexpr int SSL_ERROR_WANT_WRITE = 3;
constexpr int SSL_ERROR_SYSCALL = 5;
constexpr int SSL_ERROR_ZERO_RETURN = 6;
constexpr int SSL_VERIFY_NONE = 0;
constexpr int SSL_VERIFY_PEER = 1;
constexpr int SSL_CTRL_SET_TLSEXT_HOSTNAME = 55;
constexpr int SSL_CTRL_SET_READ_AHEAD = 41;
constexpr long TLSEXT_NAMETYPE_host_name = 0;
constexpr long X509_V_OK = 0;
constexpr uint64_t OPENSSL_INIT_NO_ATEXIT = 0x00080000;
}  // namespace ossl

struct TSslApi {
  // libcrypto
  unsigned long (*ERR_get_error)();
  void (*ERR_error_string_n)(unsigned long e, char* buf, size_t len);
  void (*ERR_clear_error)();
  const evp_md_st* (*EVP_md5)();
  int (*EVP_Digest)(const void* data, size_t count, unsigned char* md, unsigned int* size, const evp_md_st* type,
                    engine_st* impl);
  unsigned char* (*HMAC)(const evp_md_st* md, const void* key, int key_len, const unsigned char* d, size_t n,
                         unsigned char* out, unsigned int* out_len);
  int (*RAND_bytes)(unsigned char* buf, int num);
  int (*X509_VERIFY_PARAM_set1_ip_asc)(X509_VERIFY_PARAM_st* param, const char* ipasc);
  int (*OPENSSL_init_crypto)(uint64_t opts, const void* settings);
  x509_st* (*d2i_X509)(x509_st** out, const unsigned char** in, long len);
  void (*X509_free)(x509_st* x);
  int (*X509_STORE_add_cert)(x509_store_st* store, x509_st* x);
  // libssl
  const ssl_method_st* (*TLS_client_method)();
  ssl_ctx_st* (*SSL_CTX_new)(const ssl_method_st* method);
  void (*SSL_CTX_free)(ssl_ctx_st* ctx);
  void (*SSL_CTX_set_verify)(ssl_ctx_st* ctx, int mode, int (*cb)(int, x509_store_ctx_st*));
  int (*SSL_CTX_set_default_verify_paths)(ssl_ctx_st* ctx);
  x509_store_st* (*SSL_CTX_get_cert_store)(const ssl_ctx_st* ctx);
  ssl_st* (*SSL_new)(ssl_ctx_st* ctx);
  void (*SSL_free)(ssl_st* ssl);
  int (*SSL_set_fd)(ssl_st* ssl, int fd);
  int (*SSL_connect)(ssl_st* ssl);
  int (*SSL_read)(ssl_st* ssl, void* buf, int num);
  int (*SSL_write)(ssl_st* ssl, const void* buf, int num);
  int (*SSL_shutdown)(ssl_st* ssl);
  int (*SSL_get_error)(const ssl_st* ssl, int ret);
  long (*SSL_ctrl)(ssl_st* ssl, int cmd, long larg, void* parg);
  int (*SSL_set1_host)(ssl_st* ssl, const char* hostname);
  X509_VERIFY_PARAM_st* (*SSL_get0_param)(ssl_st* ssl);
  long (*SSL_get_verify_result)(const ssl_st* ssl);
};

// The resolved functions. Valid only while a load is held (LoadSsl).
const TSslApi& SslApi();

// OpenSSL's queued error texts, joined, and the queue cleared (for exception messages).
std::string SslErrorText();
