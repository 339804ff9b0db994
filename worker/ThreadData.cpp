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
  Stream.SetPosition(0);
  std::string bytes(Stream.Size(), '\0');
  bytes.resize(Stream.Read(bytes.data(), bytes.size()));
  FResponse = std::move(bytes);
}

void TThreadData::SetResponse(std::string Text) { FResponse = std::move(Text); }
