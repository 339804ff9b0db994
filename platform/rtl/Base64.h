// Lenient Base64 decoder for document contents (standard alphabet of RFC 4648).
#pragma once

#include <string>
#include <string_view>

// Decodes Text and never fails:
// - CR, LF, tab and blank are skipped wherever they stand (line breaks between groups);
// - the first "=" ends the data, and so does any other character outside the alphabet;
// - a last group of 2 or 3 characters without padding still gives its 1 or 2 bytes; a lone
//   last character gives nothing.
// The bytes are returned in a std::string.
std::string Base64Decode(std::string_view Text);
// The same decoding in Text's own memory: afterwards Text holds the bytes (a document is never held
// as text and as bytes at once).
void Base64DecodeInPlace(std::string& Text);
