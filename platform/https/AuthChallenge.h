// Parser of the challenges in Proxy-Authenticate / WWW-Authenticate field values (RFC 7235):
// "Scheme token68" or "Scheme name=value, name="quoted", ...", several per field.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct TAuthChallenge {
  std::string Scheme;                                       // as sent
  std::string Token68;                                      // e.g. the NTLM message, empty if none
  std::vector<std::pair<std::string, std::string>> Params;  // names lower-cased, values unquoted

  bool IsScheme(std::string_view Name) const;
  // Value of a parameter (name lower-case), or null.
  const std::string* Param(std::string_view Name) const;
};

// Every challenge in the given field values, in order. Garbage is skipped, never fatal.
std::vector<TAuthChallenge> ParseAuthChallenges(const std::vector<std::string>& FieldValues);
