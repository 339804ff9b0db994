// MD4 (RFC 1320), needed by NTLM; OpenSSL 3 offers it only in its legacy provider.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

std::array<uint8_t, 16> Md4(std::string_view Data);
