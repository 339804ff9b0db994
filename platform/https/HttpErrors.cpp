/*
 * Maps an error number to a string literal, so the caller gets a pointer that stays valid for the
 * whole run and must not be freed.
 */
#include "HttpErrors.h"

const char* HttpErrorName(uint16_t Code) {
  switch (Code) {
    case httpErrNone: return "no error";
    case httpErrBadUrl: return "bad URL";
    case httpErrBadSetting: return "bad setting";
    case httpErrNoContext: return "no TLS context";
    case httpErrResolve: return "name not resolved";
    case httpErrRefused: return "connection refused";
    case httpErrConnect: return "connection failed";
    case httpErrTimeout: return "time-out";
    case httpErrTlsHandshake: return "TLS handshake failed";
    case httpErrCertVerify: return "certificate not verified";
    case httpErrConnLost: return "connection lost";
    case httpErrNoAnswer: return "no answer";
    case httpErrMalformed: return "malformed answer";
    case httpErrProxy: return "proxy failure";
    case httpErrSystem: return "system resource failure";
    case httpErrTooLarge: return "answer too large";
    case httpErrTooSlow: return "answer too slow";
  }
  // The switch works on a plain integer, so a THttpError added without a case of its own ends up
  // here.
  return "?";
}
