// A growable in-memory byte stream with a position, as the runtime's memory stream offers it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

class TMemoryStream {
 public:
  // Bytes held, and the position of the next read or write.
  std::size_t Size() const { return FData.size(); }
  std::size_t Position() const { return FPosition; }
  // Positions past the end are clamped to the end.
  void SetPosition(std::size_t Pos) { FPosition = Pos > FData.size() ? FData.size() : Pos; }

  // Drops the content and moves to the start.
  void Clear() {
    FData.clear();
    FData.shrink_to_fit();
    FPosition = 0;
  }

  // Writes at the position, overwriting or extending; moves the position past the bytes written.
  void Write(const void* Buffer, std::size_t Count) {
    if (Count == 0) return;
    if (FPosition + Count > FData.size()) FData.resize(FPosition + Count);
    std::memcpy(FData.data() + FPosition, Buffer, Count);
    FPosition += Count;
  }
  void Write(std::string_view Bytes) { Write(Bytes.data(), Bytes.size()); }

  // Reads up to Count bytes from the position; returns how many were read.
  std::size_t Read(void* Buffer, std::size_t Count) {
    std::size_t n = FData.size() - FPosition;
    if (Count < n) n = Count;
    if (n) std::memcpy(Buffer, FData.data() + FPosition, n);
    FPosition += n;
    return n;
  }

  // The whole content, whatever the position.
  const uint8_t* Data() const { return FData.data(); }
  std::string_view View() const { return {reinterpret_cast<const char*>(FData.data()), FData.size()}; }
  void Reserve(std::size_t Bytes) { FData.reserve(Bytes); }

 private:
  std::vector<uint8_t> FData;
  std::size_t FPosition = 0;
};
