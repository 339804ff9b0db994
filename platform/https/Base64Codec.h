// Base64 (RFC 4648) for the Basic and NTLM authorisation headers.
#pragma once

#include <string>
#include <string_view>

std::string Base64Encode(std::string_view Bytes);
// Strict decoding (padding optional); false on any character outside the alphabet.
bool Base64Decode(std::string_view Text, std::string& Bytes);
