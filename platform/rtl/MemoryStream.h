// A growable in-memory byte stream with a position, as the runtime's memory stream offers it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

class TMemoryStream {
 public:
  // Bytes held, and the position of the next read or write.
  std::size_t Size() const { return FData.size(); }
  std::size_t Position() const { return FPosition; }
  // Positions past the end are clamped to the end.
  void SetPosition(std::size_t Pos) { FPosition = Pos > FData.size() ? FData.size() : Pos; }

  // Drops the content and moves to the start.
  void Clear() {
    std::string().swap(FData);
    FPosition = 0;
  }

  // Writes at the position, overwriting or extending; moves the position past the bytes written.
  void Write(const void* Buffer, std::size_t Count) {
    if (Count == 0) return;
    const char* bytes = static_cast<const char*>(Buffer);
    const std::size_t end = FPosition + Count;
    if (end > FData.capacity()) Grow(end);
    // Overwritten part, then the part appended (copied once, no zero-filled room first).
    const std::size_t inside = FPosition < FData.size() ? std::min(Count, FData.size() - FPosition) : 0;
    if (inside) std::memcpy(FData.data() + FPosition, bytes, inside);
    if (inside < Count) FData.append(bytes + inside, Count - inside);
    FPosition = end;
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
  const uint8_t* Data() const { return reinterpret_cast<const uint8_t*>(FData.data()); }
  std::string_view View() const { return FData; }
  void Reserve(std::size_t Bytes) { FData.reserve(Bytes); }

  // Takes Bytes as the whole content without copying them; the position is at the end, as after
  // writing them.
  void Assign(std::string&& Bytes) {
    FData = std::move(Bytes);
    FPosition = FData.size();
  }

  // Hands the content over without copying it; the stream is left empty, at its start.
  std::string TakeData() {
    std::string data = std::move(FData);
    Clear();
    return data;
  }

 private:
  // At least twice the old room, and an eighth beyond what is needed: writes in many pieces stay
  // linear, and a text taken over with TakeData can still grow a little in place (an answer with
  // its context added). Room never written costs no memory pages.
  void Grow(std::size_t Needed) { FData.reserve(std::max(Needed + Needed / 8 + 256, FData.capacity() * 2)); }

  std::string FData;
  std::size_t FPosition = 0;
};
