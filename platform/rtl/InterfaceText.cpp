/*
 * Builds and reads counted UTF-16 texts whose prefix lies just below the address handed out. Both
 * FromUtf8 and FromUtf16 end in one malloc block, which the owning object frees; the readers find
 * the length by stepping back from the pointer. Null stands for the empty text throughout, so no
 * block is made for it.
 */
#include "InterfaceText.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "UnicodeText.h"

namespace {

const TInterfaceTextPrefix* PrefixOf(const char16_t* Text) {
  // Text must not be null and must have a prefix in front of it; callers test for null first.
  return reinterpret_cast<const TInterfaceTextPrefix*>(reinterpret_cast<const char*>(Text) -
                                                        sizeof(TInterfaceTextPrefix));
}

}  // namespace

int32_t InterfaceTextLength(const char16_t* Text) {
  if (!Text) return 0;
  const int32_t n = PrefixOf(Text)->Length;
  return n > 0 ? n : 0;
}

std::u16string_view InterfaceTextView(const char16_t* Text) {
  return {Text, static_cast<std::size_t>(InterfaceTextLength(Text))};
}

std::string InterfaceTextToUtf8(const char16_t* Text) { return Utf16ToUtf8(InterfaceTextView(Text)); }

TInterfaceText::~TInterfaceText() {
  // The block starts 12 bytes below FText, and free needs that address.
  if (FText) std::free(reinterpret_cast<char*>(FText) - sizeof(TInterfaceTextPrefix));
}

TInterfaceText::TInterfaceText(TInterfaceText&& Other) noexcept : FText(Other.FText) { Other.FText = nullptr; }

TInterfaceText& TInterfaceText::operator=(TInterfaceText&& Other) noexcept {
  if (this != &Other) {
    // Moving the present text into old empties FText and frees that text when the block ends.
    TInterfaceText old(std::move(*this));
    FText = Other.FText;
    Other.FText = nullptr;
  }
  return *this;
}

TInterfaceText TInterfaceText::FromUtf16(std::u16string_view Units, int32_t RefCount) {
  TInterfaceText t;
  if (Units.empty()) return t;
  // Length is an int32, so longer texts are refused before the size is computed and narrowed.
  if (Units.size() > static_cast<std::size_t>(INT32_MAX) - 16) throw std::bad_alloc();
  // The extra unit is the terminator, which Length leaves out: 3 units take 12 + 4 * 2 = 20 bytes.
  const std::size_t bytes = sizeof(TInterfaceTextPrefix) + (Units.size() + 1) * sizeof(char16_t);
  void* block = std::malloc(bytes);
  if (!block) throw std::bad_alloc();
  TInterfaceTextPrefix prefix{InterfaceTextCodePage, sizeof(char16_t), RefCount, static_cast<int32_t>(Units.size())};
  std::memcpy(block, &prefix, sizeof prefix);
  auto* chars = reinterpret_cast<char16_t*>(static_cast<char*>(block) + sizeof(TInterfaceTextPrefix));
  std::memcpy(chars, Units.data(), Units.size() * sizeof(char16_t));
  chars[Units.size()] = u'\0';
  t.FText = chars;
  return t;
}

TInterfaceText TInterfaceText::FromUtf8(std::string_view Utf8, int32_t RefCount) {
  return FromUtf16(Utf8ToUtf16(Utf8), RefCount);
}
