// Interface texts: the counted UTF-16 strings that cross the plug-in's COM interfaces.
// Layout, from the lowest address: uint16 code page (1200), uint16 element size (2), int32 reference
// count (-1 for a constant), int32 length in UTF-16 units, the units, a null unit. A pointer to an
// interface text points at its first unit; the empty text is the null pointer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct TInterfaceTextPrefix {
  uint16_t CodePage;
  uint16_t ElemSize;
  int32_t RefCount;
  int32_t Length;
};
static_assert(sizeof(TInterfaceTextPrefix) == 12, "interface text prefix is 12 bytes");

inline constexpr uint16_t InterfaceTextCodePage = 1200;
inline constexpr int32_t InterfaceTextConstant = -1;

// The length of Text in UTF-16 units (0 for null; a negative length counts as 0).
int32_t InterfaceTextLength(const char16_t* Text);
// The units of Text (empty for null).
std::u16string_view InterfaceTextView(const char16_t* Text);
// Text as UTF-8; units that are not valid UTF-16 become U+FFFD.
std::string InterfaceTextToUtf8(const char16_t* Text);

// One interface text made here, owned by this object and freed when it goes. Move only.
class TInterfaceText {
 public:
  TInterfaceText() = default;
  ~TInterfaceText();
  TInterfaceText(TInterfaceText&& Other) noexcept;
  TInterfaceText& operator=(TInterfaceText&& Other) noexcept;
  TInterfaceText(const TInterfaceText&) = delete;
  TInterfaceText& operator=(const TInterfaceText&) = delete;

  // A text with reference count RefCount (1 unless a constant is wanted); the empty text is null.
  static TInterfaceText FromUtf16(std::u16string_view Units, int32_t RefCount = 1);
  // From UTF-8; bytes that are not valid UTF-8 become U+FFFD.
  static TInterfaceText FromUtf8(std::string_view Utf8, int32_t RefCount = 1);

  // The pointer to hand over (null for the empty text).
  const char16_t* Get() const { return FText; }

 private:
  char16_t* FText = nullptr;
};
