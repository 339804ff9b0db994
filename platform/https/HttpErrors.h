// Error numbers of the HTTPS client: the ErrCode of OnRequestDone. 0 means that an HTTP answer
// arrived, whatever its status; every other value names one kind of failure of an exchange that
// ended without an answer. The values never change meaning.
#pragma once

#include <cstdint>

enum THttpError : uint16_t {
  httpErrNone = 0,
  httpErrBadUrl = 1,          // URL not "https://host[:port][/path]"
  httpErrBadSetting = 2,      // a header setting or a credential holds a line break
  httpErrNoContext = 3,       // no TLS context assigned, or it is not initialised
  httpErrResolve = 4,         // host name (server or proxy) could not be resolved
  httpErrRefused = 5,         // connection refused
  httpErrConnect = 6,         // connection could not be made for another reason
  httpErrTimeout = 7,         // connect, handshake, send or answer took longer than the time-out
  httpErrTlsHandshake = 8,    // TLS handshake failed
  httpErrCertVerify = 9,      // certificate chain untrusted or not matching the host name
  httpErrConnLost = 10,       // connection closed or reset in the middle of the exchange
  httpErrNoAnswer = 11,       // connection closed before any byte of the answer (empty reply)
  httpErrMalformed = 12,      // the answer is not valid HTTP/1.x
  httpErrProxy = 13,          // proxy refused the tunnel (not 407) or sent an unusable challenge
  httpErrSystem = 14,         // the operating system refused a resource (socket, thread, memory)
  httpErrTooLarge = 15,       // the answer's body is longer than the client's MaxAnswerBytes
  httpErrTooSlow = 16,        // fewer than LowSpeedBytes of the answer arrived in LowSpeedTimeMs
};

// Short English name of an error number, for diagnostics ("?" for an unknown one).
const char* HttpErrorName(uint16_t Code);
