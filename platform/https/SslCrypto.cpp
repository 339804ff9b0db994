/*
 * Wraps OpenSSL's MD5, HMAC-MD5 and random generator in calls that throw std::runtime_error on
 * failure, and adds helpers that turn digests and bytes into strings. The OpenSSL calls go through
 * SslApi, so a load must be held.
 */
#include "SslCrypto.h"

#include <stdexcept>

#include "OpenSslApi.h"

TMd5Digest Md5(std::string_view Data) {
  const TSslApi& a = SslApi();
  TMd5Digest d{};
  unsigned int len = 0;
  // The length check makes sure that the digest filled d exactly.
  if (!a.EVP_Digest(Data.data(), Data.size(), d.data(), &len, a.EVP_md5(), nullptr) || len != d.size())
    throw std::runtime_error("MD5 failed");
  return d;
}

TMd5Digest HmacMd5(std::string_view Key, std::string_view Data) {
  const TSslApi& a = SslApi();
  TMd5Digest d{};
  unsigned int len = 0;
  if (!a.HMAC(a.EVP_md5(), Key.data(), int(Key.size()), reinterpret_cast<const unsigned char*>(Data.data()),
              Data.size(), d.data(), &len) ||
      len != d.size())
    throw std::runtime_error("HMAC-MD5 failed");
  return d;
}

std::string RandomBytes(std::size_t Count) {
  std::string out(Count, '\0');
  // A count of 0 skips the call and gives an empty string, even with no library loaded.
  if (Count && SslApi().RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), int(Count)) != 1)
    throw std::runtime_error("random generator failed");
  return out;
}

std::string DigestBytes(const TMd5Digest& D) { return std::string(reinterpret_cast<const char*>(D.data()), D.size()); }

std::string ToHexLower(std::string_view Bytes) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(Bytes.size() * 2);
  for (char c : Bytes) {
    // The cast keeps the index within 0..15 for bytes from 0x80 up: 0xAF gives "af".
    out += hex[uint8_t(c) >> 4];
    out += hex[uint8_t(c) & 15];
  }
  return out;
}
