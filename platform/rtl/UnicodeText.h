// Conversions between UTF-8 and UTF-16. Whatever is not valid in the source becomes U+FFFD: each
// maximal invalid UTF-8 subsequence (as Unicode recommends), each lone surrogate of UTF-16.
#pragma once

#include <string>
#include <string_view>

std::u16string Utf8ToUtf16(std::string_view Utf8);
std::string Utf16ToUtf8(std::u16string_view Utf16);
