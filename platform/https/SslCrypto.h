// MD5, HMAC-MD5 and random bytes from the loaded libcrypto (a load must be held).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

using TMd5Digest = std::array<uint8_t, 16>;

TMd5Digest Md5(std::string_view Data);
TMd5Digest HmacMd5(std::string_view Key, std::string_view Data);
// Cryptographically strong random bytes; throws std::runtime_error when the generator fails.
std::string RandomBytes(std::size_t Count);

std::string DigestBytes(const TMd5Digest& D);
std::string ToHexLower(std::string_view Bytes);
