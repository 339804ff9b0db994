#include "ThreadData.h"

#include <utility>

#include "MemoryStream.h"

TThreadData::TThreadData(std::string BaseURL) : FRequest(SO()), FBaseURL(std::move(BaseURL)) {}

TThreadData::~TThreadData() = default;

void TThreadData::SetError(int32_t Code, std::string Text) {
  FErrorCode = Code;
  FErrorText = std::move(Text);
}

void TThreadData::LoadResponse(TMemoryStream& Stream) {
  // Every byte from the start, copied once (no zero-filled room first); the position ends at the
  // end, as after reading them.
  Stream.SetPosition(0);
  FResponse = std::string(Stream.View());
  Stream.SetPosition(Stream.Size());
}

void TThreadData::TakeResponse(TMemoryStream& Stream) { FResponse = Stream.TakeData(); }

void TThreadData::SetResponse(std::string Text) { FResponse = std::move(Text); }
