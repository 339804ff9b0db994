// Parser and writer: whatever the input, parsing never fails badly, and the writer's output is
// plain ASCII that parses again. A tree whose texts are all valid UTF-8 comes back equal and writes
// the same text again; otherwise (bytes written as \ufffd, so names may collide) the first rewrite
// is a fixed point. A member added to a text in place gives what parsing, setting it and writing
// gives, or leaves the text alone; the writer's own text of a clean object always takes it. The
// parse equals the byte-by-byte reference reader's.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "SuperObject.h"

namespace {

// Strict UTF-8 (no surrogates, no overlong forms).
bool ValidUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (i + need >= n) return false;
    if (p[i + 1] < lo || p[i + 1] > hi) return false;
    for (std::size_t k = 2; k <= need; ++k)
      if ((p[i + k] & 0xC0) != 0x80) return false;
    i += need + 1;
  }
  return true;
}

bool Clean(const TSuperObject& v) {
  switch (v.DataType()) {
    case TSuperType::String: return ValidUtf8(v.StringValue());
    case TSuperType::Object:
      for (const auto& m : v.Members())
        if (!ValidUtf8(m.first) || !Clean(*m.second)) return false;
      return true;
    case TSuperType::Array:
      for (std::size_t i = 0; i < v.Length(); ++i) {
        ISuperObject item = v.Item(i);
        if (item && !Clean(*item)) return false;
      }
      return true;
    default: return true;
  }
}

void Check(bool Ok) {
  if (!Ok) std::abort();
}

int Depth(const TSuperObject& v) {
  int d = 0;
  for (const auto& m : v.Members()) d = std::max(d, Depth(*m.second));
  for (std::size_t i = 0; i < v.Length(); ++i)
    if (ISuperObject item = v.Item(i)) d = std::max(d, Depth(*item));
  return d + (v.IsObject() || v.IsArray() ? 1 : 0);
}

// Gives whether the member was added in place.
bool AppendMatchesRewrite(const std::string& Text) {
  ISuperObject member = SO();
  member->SetS("nazwa", "a/\xC5\xBC");
  std::string t = Text;
  const bool done = JsonAppendMember(t, "__InternalData__", member);
  if (!done) {
    Check(t == Text);
    return false;
  }
  ISuperObject o = ParseJson(Text);
  Check(o && o->IsObject() && !o->Has("__InternalData__"));
  o->SetO("__InternalData__", member);
  Check(t == o->AsJSon());
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view text(reinterpret_cast<const char*>(Data), Size);
  AppendMatchesRewrite(std::string(text));
  ISuperObject tree = ParseJson(text);
  // Strings read a run at a time give what RapidJSON's own reader gives byte by byte.
  const ISuperObject reference = ParseJsonReference(text);
  Check((tree == nullptr) == (reference == nullptr));
  if (!tree) return 0;
  Check(tree->AsJSon() == reference->AsJSon() && tree->Equals(*reference));
  const std::string w1 = tree->AsJSon();
  const bool appended = AppendMatchesRewrite(w1);
  if (tree->IsObject() && Clean(*tree) && Depth(*tree) <= 64 && !tree->Has("__InternalData__")) Check(appended);
  for (unsigned char c : w1) Check(c >= 0x20 && c <= 0x7F);
  ISuperObject t2 = ParseJson(w1);
  Check(t2 != nullptr);
  const std::string w2 = t2->AsJSon();
  if (Clean(*tree)) {
    Check(t2->Equals(*tree));
    Check(w2 == w1);
  } else {
    ISuperObject t3 = ParseJson(w2);
    Check(t3 != nullptr && t3->Equals(*t2) && t3->AsJSon() == w2);
  }
  Check(tree->Clone()->Equals(*tree));
  // The conversions take any value.
  (void)tree->AsString();
  (void)tree->AsInteger();
  (void)tree->AsBoolean();
  return 0;
}
