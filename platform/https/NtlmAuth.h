// NTLM authentication, NTLMv2 responses (MS-NLMP): the negotiate (type 1), challenge (type 2) and
// authenticate (type 3) messages. MD4 is our own, MD5/HMAC-MD5 come from the loaded libcrypto.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

struct TNtlmChallenge {
  uint32_t Flags = 0;
  std::string ServerChallenge;  // 8 bytes
  std::string TargetInfo;       // AV pairs, as sent
};

// Negotiate message (type 1), binary.
std::string NtlmNegotiateMessage();

// Reads a challenge message (type 2); false when it is not one or its fields lie outside it.
bool ParseNtlmChallenge(std::string_view Msg, TNtlmChallenge& Out);

// "DOMAIN\user" is split into domain and user; a name without backslash has an empty domain.
void SplitNtlmUser(const std::string& Name, std::string& Domain, std::string& User);

// UTF-8 to UTF-16LE bytes (invalid sequences become U+FFFD).
std::string Utf16Le(std::string_view Utf8);

// NTOWFv2: HMAC_MD5(MD4(UTF-16LE(Password)), UTF-16LE(Uppercase(User) + Domain)).
std::array<uint8_t, 16> NtlmV2Key(const std::string& User, const std::string& Domain, const std::string& Password);

struct TNtlmV2Responses {
  std::string Lm;  // 24 bytes
  std::string Nt;  // NTProofStr (16 bytes) followed by the client blob
  std::string SessionBaseKey;
};

// The NTLMv2 responses for a server challenge, client challenge (8 bytes), FILETIME time stamp and
// target information. LmZero: send the 24 zero bytes in place of the LMv2 response, as a client must
// when the target information carries a time stamp.
TNtlmV2Responses NtlmV2Compute(const std::array<uint8_t, 16>& Key, std::string_view ServerChallenge,
                               std::string_view ClientChallenge, uint64_t FileTime, std::string_view TargetInfo,
                               bool LmZero);

// Authenticate message (type 3) answering Ch, binary. ClientChallenge: 8 random bytes; FileTime: the
// current time as FILETIME, replaced by the server's time stamp when the target information has one.
std::string NtlmAuthenticateMessage(const TNtlmChallenge& Ch, const std::string& UserName,
                                    const std::string& Password, std::string_view ClientChallenge,
                                    uint64_t FileTime);
