// The parts of an "https://" URL that the client needs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct THttpUrl {
  std::string Host;      // without brackets
  uint16_t Port = 443;
  std::string Path;      // from the first "/" on, query included, fragment dropped; "/" when absent
  bool IpLiteral = false;

  // Host with brackets for IPv6, with ":port" unless it is the default one.
  std::string HostHeader() const;
  // "host:port" as CONNECT names its target (IPv6 in brackets).
  std::string Authority() const;
};

// Accepts "https://host[:port][/path][?query][#fragment]" (scheme case-insensitive). Refuses user
// information, empty or odd host names, ports outside 1..65535, and control characters or spaces
// anywhere (which would change the request line).
bool ParseHttpsUrl(std::string_view Url, THttpUrl& Out);

// Parses a decimal port 1..65535.
bool ParsePort(std::string_view Text, uint16_t& Port);
