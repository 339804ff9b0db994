// TThreadData: one request of the JSON API with everything needed to send it, and later its response.
// Built on the host thread, owned by the worker from THTTPThread::Enqueue on, lent back to the host
// thread while its completion handler runs. Used by one thread at a time; no lock.
#pragma once

#include <cstdint>
#include <string>

#include "SuperObject.h"

class TMemoryStream;
class TThreadData;

// A method bound to an object that takes a finished record: a code address and the object it is
// called on. Not set while Code is null.
struct TThreadDataMethod {
  void (*Code)(void* Self, TThreadData* Data) = nullptr;
  void* Self = nullptr;

  bool IsSet() const { return Code != nullptr; }
  void operator()(TThreadData* Data) const { Code(Self, Data); }

  // TThreadDataMethod::Bind<&TFoo::Done>(fooPtr), Done being void (TThreadData* Data) of TFoo.
  template <auto Method, class T>
  static TThreadDataMethod Bind(T* Obj) {
    TThreadDataMethod m;
    m.Code = [](void* self, TThreadData* data) { (static_cast<T*>(self)->*Method)(data); };
    m.Self = Obj;
    return m;
  }
};

class TThreadData {
 public:
  // Create: an empty JSON object as the request, BaseURL ("https://" included) as the address.
  explicit TThreadData(std::string BaseURL = std::string());
  ~TThreadData();
  TThreadData(const TThreadData&) = delete;
  TThreadData& operator=(const TThreadData&) = delete;

  void SetError(int32_t Code, std::string Text);
  // Moves Stream to its start and takes every byte it holds, unchecked, as the response; the
  // stream's position ends at its end.
  void LoadResponse(TMemoryStream& Stream);
  // The same response as LoadResponse, but the stream's memory is taken over instead of copied;
  // the stream is left empty. For a stream whose content is not needed afterwards.
  void TakeResponse(TMemoryStream& Stream);
  void SetResponse(std::string Text);

  // Texts are UTF-8.
  ISuperObject FRequest;          // the POST body
  int32_t FErrorCode = 0;         // non-zero: the request could not be sent
  std::string FErrorText;
  std::string FBaseURL;
  std::string FProxyHost;         // empty: no proxy
  std::string FProxyPort;
  std::string FProxyUsername;
  std::string FProxyPassword;
  uint8_t FProxyAuth = 0;         // 0 none, 1 Basic, 2 NTLM, 3 Digest
  TThreadDataMethod FOnDone;      // run on the host thread with the finished record
  std::string FResponse;          // the answer or an error object, UTF-8 bytes
  ISuperObject FInternalData;     // context for the completion handler; may be null
};
