// HTTP Digest authentication (RFC 7616 / RFC 2617), MD5 with qop "auth" or without qop.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "AuthChallenge.h"

struct TDigestChallenge {
  std::string Realm, Nonce, Opaque, Algorithm;
  bool QopAuth = false;  // the server offers qop "auth"
  bool Stale = false;
};

// Picks the first usable Digest challenge (MD5, and qop "auth" when a qop is offered); false if none.
bool FindDigestChallenge(const std::vector<TAuthChallenge>& Challenges, TDigestChallenge& Out);

// The value of the authorisation header ("Digest username=..., response=...") for Method and Uri
// (for CONNECT the uri is "host:port"). Nc is the nonce count, CNonce the client nonce.
std::string DigestAuthorization(const TDigestChallenge& Ch, const std::string& User, const std::string& Password,
                                const std::string& Method, const std::string& Uri, uint32_t Nc,
                                const std::string& CNonce);
