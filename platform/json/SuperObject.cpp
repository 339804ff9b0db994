#include "SuperObject.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include <rapidjson/reader.h>
#include <rapidjson/stream.h>

#include "PlainRuns.h"

namespace {

// Objects with more members than this keep a name index.
constexpr std::size_t IndexThreshold = 16;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction

TSuperObject::TSuperObject(TSuperType Type) : FType(Type) {}
TSuperObject::~TSuperObject() = default;

ISuperObject SO() { return std::make_shared<TSuperObject>(TSuperType::Object); }
ISuperObject SA() { return std::make_shared<TSuperObject>(TSuperType::Array); }
ISuperObject SONull() { return std::make_shared<TSuperObject>(TSuperType::Null); }

ISuperObject SOBool(bool Value) {
  auto v = std::make_shared<TSuperObject>(TSuperType::Boolean);
  v->FBool = Value;
  return v;
}

ISuperObject SOInt(int64_t Value) {
  auto v = std::make_shared<TSuperObject>(TSuperType::Int);
  v->FInt = Value;
  return v;
}

ISuperObject SODouble(double Value) {
  auto v = std::make_shared<TSuperObject>(TSuperType::Double);
  v->FDouble = Value;
  return v;
}

ISuperObject SOString(std::string_view Utf8) {
  auto v = std::make_shared<TSuperObject>(TSuperType::String);
  v->FString.assign(Utf8.data(), Utf8.size());
  return v;
}

// ---------------------------------------------------------------------------------------------
// Parsing: RapidJSON's SAX reader feeding our tree directly.

namespace {

// Decimal exponent of the leading digit of a JSON number text ("123" 2, "0.01" -2, "5e-3" -3);
// saturates far beyond the range of a double.
long LeadingExponent(std::string_view T) {
  std::size_t i = (T[0] == '-') ? 1 : 0;
  long intDigits = 0, leadZeros = 0;
  bool seen = false;
  for (; i < T.size() && T[i] >= '0' && T[i] <= '9'; ++i) {
    if (T[i] != '0') seen = true;
    if (seen) ++intDigits;
  }
  if (i < T.size() && T[i] == '.')
    for (++i; i < T.size() && T[i] >= '0' && T[i] <= '9'; ++i) {
      if (T[i] != '0') seen = true;
      if (!seen) ++leadZeros;
    }
  long exp = 0;
  if (i < T.size() && (T[i] == 'e' || T[i] == 'E')) {
    ++i;
    const bool minus = i < T.size() && T[i] == '-';
    if (i < T.size() && (T[i] == '-' || T[i] == '+')) ++i;
    for (; i < T.size(); ++i) exp = std::min(exp * 10 + (T[i] - '0'), 100000L);
    if (minus) exp = -exp;
  }
  return intDigits > 0 ? exp + intDigits - 1 : exp - leadZeros - 1;
}

// An integer that fits 64 bits stays one; anything else is a double. Too large for a double: no
// value (the text is then invalid); too small: zero.
ISuperObject NumberValue(std::string_view T) {
  const char* end = T.data() + T.size();
  if (T.find_first_of(".eE") == std::string_view::npos) {
    int64_t i = 0;
    auto r = std::from_chars(T.data(), end, i, 10);
    if (r.ec == std::errc() && r.ptr == end) return SOInt(i);
  }
  double d = 0;
  auto r = std::from_chars(T.data(), end, d, std::chars_format::general);
  if (r.ptr != end) return nullptr;
  if (r.ec == std::errc::result_out_of_range) {
    if (LeadingExponent(T) > 0) return nullptr;
    d = T[0] == '-' ? -0.0 : 0.0;
  } else if (r.ec != std::errc()) {
    return nullptr;
  }
  return SODouble(d);
}

}  // namespace

class TJsonBuilder {
 public:
  ISuperObject Root;

  // Buffer: the text being parsed in place. A text value that fills most of it (the document of a
  // download answer) is not copied out: once the parse is done it takes the buffer as its storage.
  explicit TJsonBuilder(std::string& Buffer) : FBuffer(Buffer) {}
  void Finish() {
    if (!FLarge) return;
    if (FLargeAt) std::memmove(FBuffer.data(), FBuffer.data() + FLargeAt, FLargeSize);
    FBuffer.resize(FLargeSize);
    FLarge->FString = std::move(FBuffer);
  }

  bool Null() { return Put(SONull()); }
  bool Bool(bool b) { return Put(SOBool(b)); }
  // Not used: numbers arrive through RawNumber.
  bool Int(int) { return false; }
  bool Uint(unsigned) { return false; }
  bool Int64(int64_t) { return false; }
  bool Uint64(uint64_t) { return false; }
  bool Double(double) { return false; }
  // Numbers come as their text (RapidJSON has checked the syntax) and are converted here, exactly.
  bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
    ISuperObject v = NumberValue(std::string_view(s, n));
    return v && Put(std::move(v));
  }
  bool String(const char* s, rapidjson::SizeType n, bool) {
    // At most one text can fill three quarters of the buffer. Its bytes stay in place: the parser
    // writes only inside the text it is reading (or, for this one, at the front of the buffer),
    // and every later one lies behind it.
    if (!FLarge && static_cast<uint64_t>(n) * 4 >= static_cast<uint64_t>(FBuffer.size()) * 3) {
      auto v = std::make_shared<TSuperObject>(TSuperType::String);
      // Held here too: a later member of the same name may replace it in the tree.
      FLarge = v;
      FLargeAt = static_cast<std::size_t>(s - FBuffer.data());
      FLargeSize = n;
      return Put(std::move(v));
    }
    return Put(SOString({s, n}));
  }
  bool Key(const char* s, rapidjson::SizeType n, bool) {
    FKey.assign(s, n);
    return true;
  }
  bool StartObject() { return Open(SO()); }
  bool EndObject(rapidjson::SizeType) { return Close(); }
  bool StartArray() { return Open(SA()); }
  bool EndArray(rapidjson::SizeType) { return Close(); }

 private:
  bool Put(ISuperObject v) {
    if (FStack.empty()) {
      Root = std::move(v);
      return true;
    }
    TSuperObject* top = FStack.back();
    if (top->FType == TSuperType::Array)
      top->FItems.push_back(std::move(v));
    else
      top->PutMember(std::move(FKey), std::move(v));
    return true;
  }
  bool Open(ISuperObject v) {
    // Deep nesting is refused: everything that walks a tree (writer, copy, release) recurses.
    if (FStack.size() >= static_cast<std::size_t>(MaxJsonDepth)) return false;
    TSuperObject* raw = v.get();
    Put(std::move(v));
    FStack.push_back(raw);
    return true;
  }
  bool Close() {
    FStack.pop_back();
    return true;
  }

  std::vector<TSuperObject*> FStack;
  std::string FKey;
  std::string& FBuffer;
  std::shared_ptr<TSuperObject> FLarge;
  std::size_t FLargeAt = 0;
  std::size_t FLargeSize = 0;
};

namespace {

// The character each short escape stands for ("\\n" newline), 0 for the others.
struct TShortEscapes {
  char Of[256] = {};
  constexpr TShortEscapes() {
    const char pairs[] = "\"\"\\\\//b\bf\fn\nr\rt\t";
    for (std::size_t i = 0; i + 1 < sizeof pairs; i += 2) Of[static_cast<unsigned char>(pairs[i])] = pairs[i + 1];
  }
};
constexpr TShortEscapes kShortEscapes;

// RapidJSON's in-place stream, with strings read a run at a time: when the reader starts a string
// (PutBegin right after its opening quote), the plain runs and the short escapes are unescaped
// here; the reader goes on from the first byte left (the closing quote, or anything else, which it
// then reads as it always does). A string that may be the large one (the rest of the text holds
// three quarters of it) is written to the front of the text instead of where it stands: everything
// before it has been read and copied out already, so the large text needs no move afterwards.
struct TRunStream {
  typedef char Ch;

  TRunStream(char* Text, std::size_t Size) : src_(Text), dst_(nullptr), head_(Text), end_(Text + Size) {}

  Ch Peek() const { return *src_; }
  Ch Take() { return *src_++; }
  std::size_t Tell() const { return static_cast<std::size_t>(src_ - head_); }
  void Put(Ch c) { *dst_++ = c; }
  // Also called at the start of a number (never right after a quote: a colon, comma, bracket or
  // nothing stands before one).
  Ch* PutBegin() {
    dst_ = src_;
    if (src_ == head_ || src_[-1] != '"') return dst_;
    if (static_cast<std::size_t>(end_ - src_) * 4 >= static_cast<std::size_t>(end_ - head_) * 3) dst_ = head_;
    Ch* begin = dst_;
    for (;;) {
      jsonruns::MoveRun(src_, dst_, end_);
      if (*src_ != '\\') break;
      // src_[1] is readable: the text ends with a NUL.
      const char e = kShortEscapes.Of[static_cast<unsigned char>(src_[1])];
      if (!e) break;  // \u and invalid escapes: the reader's own
      *dst_++ = e;
      src_ += 2;
    }
    return begin;
  }
  std::size_t PutEnd(Ch* begin) const { return static_cast<std::size_t>(dst_ - begin); }
  void Flush() {}
  Ch* Push(std::size_t count) {
    Ch* begin = dst_;
    dst_ += count;
    return begin;
  }
  void Pop(std::size_t count) { dst_ -= count; }

  Ch* src_;
  Ch* dst_;
  Ch* head_;
  Ch* end_;
};

}  // namespace

// The reader copies the stream where it reads ahead, as it does with its own in-place stream (its
// number reading relies on this).
template <>
struct rapidjson::StreamTraits<TRunStream> {
  enum { copyOptimization = 1 };
};

namespace {

// Parsed in place: texts are unescaped where they stand instead of being collected in the reader's
// stack and copied again. The reader stops at a NUL byte, which no valid text holds before its
// first value ends; a std::string's bytes always end with one.
template <class TStream>
ISuperObject ParseIn(std::string& Text, TStream& Stream) {
  rapidjson::Reader reader;
  TJsonBuilder builder(Text);
  constexpr unsigned flags = rapidjson::kParseInsituFlag | rapidjson::kParseIterativeFlag |
                             rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseNumbersAsStringsFlag;
  if (reader.Parse<flags>(Stream, builder).IsError()) return nullptr;
  builder.Finish();
  return std::move(builder.Root);
}

}  // namespace

ISuperObject ParseJson(std::string_view Utf8) { return ParseJsonOwned(std::string(Utf8)); }

ISuperObject ParseJsonOwned(std::string Utf8) {
  TRunStream stream(Utf8.data(), Utf8.size());
  return ParseIn(Utf8, stream);
}

ISuperObject ParseJsonReference(std::string_view Utf8) {
  std::string text(Utf8);
  rapidjson::InsituStringStream stream(text.data());
  return ParseIn(text, stream);
}

// ---------------------------------------------------------------------------------------------
// Writing

namespace {

const char HexDigits[] = "0123456789abcdef";

void PutUnit(std::string& Out, uint32_t Unit) {
  char e[6] = {'\\', 'u', HexDigits[(Unit >> 12) & 0xF], HexDigits[(Unit >> 8) & 0xF],
               HexDigits[(Unit >> 4) & 0xF], HexDigits[Unit & 0xF]};
  Out.append(e, 6);
}

bool IsCont(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes the sequence starting at S[0] (a byte >= 0x80) and writes its escapes; returns the bytes
// consumed.
std::size_t PutNonAscii(std::string& Out, const unsigned char* S, std::size_t Left) {
  const unsigned char b0 = S[0];
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  uint32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    // 0xED A0..BF: a surrogate stored in three bytes; accepted here and checked below.
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    PutUnit(Out, 0xFFFD);
    return 1;
  }
  // Maximal subpart: the lead and the continuation bytes that are valid so far make one \ufffd.
  std::size_t i = 1;
  for (; i <= need; ++i) {
    if (i >= Left) break;
    const unsigned char b = S[i];
    if (i == 1 ? (b < lo || b > hi) : !IsCont(b)) break;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (i <= need) {
    PutUnit(Out, 0xFFFD);
    return i;
  }
  if (cp >= 0x10000) {
    cp -= 0x10000;
    PutUnit(Out, 0xD800 + (cp >> 10));
    PutUnit(Out, 0xDC00 + (cp & 0x3FF));
  } else if (cp >= 0xD800 && cp <= 0xDBFF) {
    // A high surrogate parses again only together with its low partner.
    if (Left >= 6 && S[3] == 0xED && S[4] >= 0xB0 && S[4] <= 0xBF && IsCont(S[5])) {
      PutUnit(Out, cp);
      PutUnit(Out, 0xDC00 | ((S[4] & 0x0F) << 6) | (S[5] & 0x3F));
      return 6;
    }
    PutUnit(Out, 0xFFFD);
  } else {
    PutUnit(Out, cp);
  }
  return need + 1;
}

void PutString(std::string& Out, std::string_view S) {
  const auto* p = reinterpret_cast<const unsigned char*>(S.data());
  const std::size_t n = S.size();
  Out.push_back('"');
  std::size_t i = 0;
  while (i < n) {
    // Bytes written as they are: printable ASCII except the three escaped with a backslash.
    const std::size_t run =
        static_cast<std::size_t>(jsonruns::SkipRun<jsonruns::TRun::Compact>(S.data() + i, S.data() + n) - S.data());
    if (run > i) {
      Out.append(S.data() + i, run - i);
      i = run;
      if (i >= n) break;
    }
    const unsigned char c = p[i];
    if (c >= 0x80) {
      i += PutNonAscii(Out, p + i, n - i);
      continue;
    }
    ++i;
    switch (c) {
      case '"': Out.append("\\\"", 2); break;
      case '\\': Out.append("\\\\", 2); break;
      case '/': Out.append("\\/", 2); break;
      case '\b': Out.append("\\b", 2); break;
      case '\t': Out.append("\\t", 2); break;
      case '\n': Out.append("\\n", 2); break;
      case '\f': Out.append("\\f", 2); break;
      case '\r': Out.append("\\r", 2); break;
      default: PutUnit(Out, c); break;
    }
  }
  Out.push_back('"');
}

void PutInt(std::string& Out, int64_t V) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, V);
  Out.append(buf, r.ptr);
}

void PutDouble(std::string& Out, double V) {
  if (!std::isfinite(V)) {  // JSON has no such number
    Out.append("null");
    return;
  }
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, V);
  std::string_view t(buf, static_cast<std::size_t>(r.ptr - buf));
  Out.append(t);
  if (t.find_first_of(".e") == std::string_view::npos) Out.append(".0");
}

}  // namespace

void TSuperObject::WriteJSon(std::string& Out) const {
  switch (FType) {
    case TSuperType::Null: Out.append("null"); break;
    case TSuperType::Boolean: Out.append(FBool ? "true" : "false"); break;
    case TSuperType::Int: PutInt(Out, FInt); break;
    case TSuperType::Double: PutDouble(Out, FDouble); break;
    case TSuperType::String: PutString(Out, FString); break;
    case TSuperType::Object: {
      Out.push_back('{');
      bool first = true;
      for (const auto& m : FMembers) {
        if (!first) Out.push_back(',');
        first = false;
        PutString(Out, m.first);
        Out.push_back(':');
        if (m.second)
          m.second->WriteJSon(Out);
        else
          Out.append("null");
      }
      Out.push_back('}');
      break;
    }
    case TSuperType::Array: {
      Out.push_back('[');
      bool first = true;
      for (const auto& item : FItems) {
        if (!first) Out.push_back(',');
        first = false;
        if (item)
          item->WriteJSon(Out);
        else
          Out.append("null");
      }
      Out.push_back(']');
      break;
    }
  }
}

std::string TSuperObject::AsJSon() const {
  std::string out;
  if (FType == TSuperType::String) out.reserve(FString.size() + FString.size() / 16 + 2);
  WriteJSon(out);
  return out;
}

std::string JsonText(const ISuperObject& Value) { return Value ? Value->AsJSon() : std::string("null"); }

// ---------------------------------------------------------------------------------------------
// A member added to a text in the compact form

namespace {

// Reads a text that must be exactly what the compact writer writes for the value it parses to: no
// white space, every text in the writer's escapes, every number as the writer writes its value, no
// name twice in one object. Anything else is refused, so whatever it accepts parses and is written
// back to the same bytes.
class TCompactReader {
 public:
  // TopName: a member name in its written form, looked for among the root object's members.
  TCompactReader(std::string_view Text, std::string_view TopName) : T(Text), FTopName(TopName) {}

  // Reads the value at the start; true when it is in the compact form, End then where it ends.
  bool Root(std::size_t& End) {
    FPos = 0;
    if (!Value(0)) return false;
    End = FPos;
    return true;
  }
  bool TopNameSeen = false;

 private:
  // Deeper texts are left to the full parse.
  static constexpr int kMaxDepth = 64;

  unsigned char At(std::size_t I) const { return I < T.size() ? static_cast<unsigned char>(T[I]) : 0; }
  static bool IsDigit(unsigned char C) { return C >= '0' && C <= '9'; }

  bool Value(int Depth) {
    switch (At(FPos)) {
      case '{': return Container(Depth, '}');
      case '[': return Container(Depth, ']');
      case '"': return String();
      case 't': return Literal("true");
      case 'f': return Literal("false");
      case 'n': return Literal("null");
      default: return Number();
    }
  }

  bool Container(int Depth, char Close) {
    if (Depth >= kMaxDepth) return false;
    const bool object = Close == '}';
    ++FPos;
    if (At(FPos) == Close) {
      ++FPos;
      return true;
    }
    std::vector<std::string_view> names;
    for (;;) {
      if (object) {
        const std::size_t start = FPos;
        if (At(FPos) != '"' || !String()) return false;
        names.push_back(T.substr(start, FPos - start));
        if (Depth == 0 && names.back() == FTopName) TopNameSeen = true;
        if (At(FPos) != ':') return false;
        ++FPos;
      }
      if (!Value(Depth + 1)) return false;
      const unsigned char c = At(FPos);
      ++FPos;
      if (c == static_cast<unsigned char>(Close)) break;
      if (c != ',') return false;
    }
    // A name given twice leaves one member when parsed. Written forms are equal exactly when the
    // names are.
    std::sort(names.begin(), names.end());
    return std::adjacent_find(names.begin(), names.end()) == names.end();
  }

  bool String() {
    ++FPos;
    for (;;) {
      // Plain bytes, the bulk of a document's Base64 text, in one run.
      const char* end = T.data() + T.size();
      FPos = static_cast<std::size_t>(jsonruns::SkipRun<jsonruns::TRun::Compact>(T.data() + FPos, end) - T.data());
      const unsigned char c = At(FPos);
      if (c == '"') {
        ++FPos;
        return true;
      }
      // Raw control bytes, bytes above 127, a raw "/" and the end of the text are never written.
      if (c != '\\' || !Escape()) return false;
    }
  }

  bool Hex4(std::size_t At4, uint32_t& Unit) const {
    Unit = 0;
    for (std::size_t i = At4; i < At4 + 4; ++i) {
      const unsigned char c = At(i);
      const int d = IsDigit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
      if (d < 0) return false;  // the writer's hex digits are lower case
      Unit = Unit << 4 | static_cast<uint32_t>(d);
    }
    return true;
  }

  bool Escape() {
    const unsigned char e = At(FPos + 1);
    if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 't' || e == 'n' || e == 'f' || e == 'r') {
      FPos += 2;
      return true;
    }
    uint32_t unit = 0;
    if (e != 'u' || !Hex4(FPos + 2, unit)) return false;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // A character above U+FFFF: its two surrogates.
      uint32_t low = 0;
      if (At(FPos + 6) != '\\' || At(FPos + 7) != 'u' || !Hex4(FPos + 8, low) || low < 0xDC00 || low > 0xDFFF)
        return false;
      FPos += 12;
      return true;
    }
    // Control characters without a short escape, and every character above 127 but a lone
    // surrogate.
    const bool shortForm = unit == '\b' || unit == '\t' || unit == '\n' || unit == '\f' || unit == '\r';
    if ((unit < 0x20 && !shortForm) || (unit >= 0x80 && (unit < 0xDC00 || unit > 0xDFFF))) {
      FPos += 6;
      return true;
    }
    return false;
  }

  bool Literal(std::string_view Word) {
    if (T.substr(std::min(FPos, T.size()), Word.size()) != Word) return false;
    FPos += Word.size();
    return true;
  }

  bool Number() {
    const std::size_t start = FPos;
    if (At(FPos) == '-') ++FPos;
    if (At(FPos) == '0') {
      ++FPos;
    } else {
      if (!IsDigit(At(FPos))) return false;
      while (IsDigit(At(FPos))) ++FPos;
    }
    if (At(FPos) == '.') {
      ++FPos;
      if (!IsDigit(At(FPos))) return false;
      while (IsDigit(At(FPos))) ++FPos;
    }
    if (At(FPos) == 'e' || At(FPos) == 'E') {
      ++FPos;
      if (At(FPos) == '+' || At(FPos) == '-') ++FPos;
      if (!IsDigit(At(FPos))) return false;
      while (IsDigit(At(FPos))) ++FPos;
    }
    // The parser reads a number alone as it reads it inside the text; written back it must be
    // itself.
    const std::string_view token = T.substr(start, FPos - start);
    const ISuperObject v = ParseJson(token);
    return v && v->AsJSon() == token;
  }

  std::string_view T;
  std::string_view FTopName;
  std::size_t FPos = 0;
};

}  // namespace

bool JsonAppendMember(std::string& Text, std::string_view Name, const ISuperObject& Value) {
  std::string name;
  PutString(name, Name);
  TCompactReader reader(Text, name);
  std::size_t end = 0;
  if (Text.empty() || Text[0] != '{' || !reader.Root(end) || reader.TopNameSeen) return false;
  std::string member(end > 2 ? "," : "");
  member += name;
  member += ':';
  if (Value)
    Value->WriteJSon(member);
  else
    member += "null";
  member += '}';
  Text.resize(end - 1);
  if (Text.capacity() - Text.size() >= member.size()) {
    Text += member;
  } else {
    std::string grown;
    grown.reserve(Text.size() + member.size());
    grown += Text;
    grown += member;
    Text.swap(grown);
  }
  return true;
}

bool JsonFoldMember(std::string& Text, std::string_view Name, const ISuperObject& Value) {
  if (JsonAppendMember(Text, Name, Value)) return true;
  ISuperObject object = ParseJson(Text);
  if (!object || !object->IsObject()) return false;
  object->SetO(Name, Value);
  // A large text is held as few times as possible: the old text goes before the new one is
  // written, into room reserved once.
  const std::size_t room = Text.size() + Text.size() / 8 + 4096;
  std::string().swap(Text);
  Text.reserve(room);
  object->WriteJSon(Text);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Conversions

namespace {

// A whole decimal number, optionally signed, nothing around it, within range.
bool ParseDecimal(std::string_view S, int64_t& Value) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (!S.empty() && S[0] == '+') S.remove_prefix(1);
  else if (!S.empty() && S[0] == '-' && S.size() > 1 && digit(S[1])) {
    auto r = std::from_chars(S.data(), S.data() + S.size(), Value, 10);
    return r.ec == std::errc() && r.ptr == S.data() + S.size();
  }
  if (S.empty() || !digit(S[0])) return false;
  auto r = std::from_chars(S.data(), S.data() + S.size(), Value, 10);
  return r.ec == std::errc() && r.ptr == S.data() + S.size();
}

int64_t NearestInteger(double D) {
  if (std::isnan(D)) return 0;
  const double r = std::nearbyint(D);  // halves to even, as the default rounding mode does
  if (r >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

}  // namespace

std::string TSuperObject::AsString() const {
  switch (FType) {
    case TSuperType::Null: return std::string();
    case TSuperType::String: return FString;
    default: return AsJSon();
  }
}

int64_t TSuperObject::AsInteger() const {
  switch (FType) {
    case TSuperType::Int: return FInt;
    case TSuperType::Double: return NearestInteger(FDouble);
    case TSuperType::Boolean: return FBool ? 1 : 0;
    case TSuperType::String: {
      int64_t v = 0;
      return ParseDecimal(FString, v) ? v : 0;
    }
    default: return 0;
  }
}

bool TSuperObject::AsBoolean() const {
  switch (FType) {
    case TSuperType::Null: return false;
    case TSuperType::Boolean: return FBool;
    case TSuperType::Int: return FInt != 0;
    case TSuperType::Double: return FDouble != 0;
    case TSuperType::String: return !FString.empty();
    case TSuperType::Object:
    case TSuperType::Array: return true;
  }
  return false;
}

double TSuperObject::AsDouble() const {
  switch (FType) {
    case TSuperType::Int: return static_cast<double>(FInt);
    case TSuperType::Double: return FDouble;
    case TSuperType::Boolean: return FBool ? 1 : 0;
    default: return 0;
  }
}

// ---------------------------------------------------------------------------------------------
// Members

int TSuperObject::FindMember(std::string_view Name) const {
  if (!FIndex.empty()) {
    auto it = FIndex.find(Name);
    return it == FIndex.end() ? -1 : static_cast<int>(it->second);
  }
  for (std::size_t i = 0; i < FMembers.size(); ++i)
    if (FMembers[i].first == Name) return static_cast<int>(i);
  return -1;
}

void TSuperObject::RebuildIndex() {
  FIndex.clear();
  if (FMembers.size() <= IndexThreshold) return;
  FIndex.reserve(FMembers.size());
  for (std::size_t i = 0; i < FMembers.size(); ++i) FIndex.emplace(FMembers[i].first, i);
}

void TSuperObject::PutMember(std::string&& Name, ISuperObject Value) {
  if (!Value) Value = SONull();
  const int at = FindMember(Name);
  if (at >= 0) {
    FMembers[static_cast<std::size_t>(at)].second = std::move(Value);
    return;
  }
  FMembers.emplace_back(std::move(Name), std::move(Value));
  if (!FIndex.empty())
    FIndex.emplace(FMembers.back().first, FMembers.size() - 1);
  else if (FMembers.size() > IndexThreshold)
    RebuildIndex();
}

void TSuperObject::PutMember(std::string_view Name, ISuperObject Value) {
  PutMember(std::string(Name), std::move(Value));
}

ISuperObject TSuperObject::O(std::string_view Name) const {
  if (FType != TSuperType::Object) return nullptr;
  const int at = FindMember(Name);
  if (at < 0) return nullptr;
  const ISuperObject& v = FMembers[static_cast<std::size_t>(at)].second;
  return v->IsNull() ? nullptr : v;
}

std::string TSuperObject::S(std::string_view Name) const {
  ISuperObject v = O(Name);
  return v ? v->AsString() : std::string();
}

int64_t TSuperObject::I(std::string_view Name) const {
  ISuperObject v = O(Name);
  return v ? v->AsInteger() : 0;
}

bool TSuperObject::B(std::string_view Name) const {
  ISuperObject v = O(Name);
  return v ? v->AsBoolean() : false;
}

bool TSuperObject::Has(std::string_view Name) const {
  return FType == TSuperType::Object && FindMember(Name) >= 0;
}

void TSuperObject::SetO(std::string_view Name, ISuperObject Value) {
  if (FType == TSuperType::Object) PutMember(Name, std::move(Value));
}
void TSuperObject::SetS(std::string_view Name, std::string_view Utf8) { SetO(Name, SOString(Utf8)); }
void TSuperObject::SetI(std::string_view Name, int64_t Value) { SetO(Name, SOInt(Value)); }
void TSuperObject::SetD(std::string_view Name, double Value) { SetO(Name, SODouble(Value)); }
void TSuperObject::SetB(std::string_view Name, bool Value) { SetO(Name, SOBool(Value)); }
void TSuperObject::SetNull(std::string_view Name) { SetO(Name, nullptr); }

ISuperObject TSuperObject::Delete(std::string_view Name) {
  if (FType != TSuperType::Object) return nullptr;
  const int at = FindMember(Name);
  if (at < 0) return nullptr;
  ISuperObject v = std::move(FMembers[static_cast<std::size_t>(at)].second);
  FMembers.erase(FMembers.begin() + at);
  if (!FIndex.empty()) RebuildIndex();
  return v->IsNull() ? nullptr : v;
}

// ---------------------------------------------------------------------------------------------
// Arrays

ISuperObject TSuperObject::Item(std::size_t Index) const {
  if (FType != TSuperType::Array || Index >= FItems.size()) return nullptr;
  const ISuperObject& v = FItems[Index];
  return v->IsNull() ? nullptr : v;
}

void TSuperObject::Add(ISuperObject Value) {
  if (FType != TSuperType::Array) return;
  FItems.push_back(Value ? std::move(Value) : SONull());
}

ISuperObject TSuperObject::Remove(std::size_t Index) {
  if (FType != TSuperType::Array || Index >= FItems.size()) return nullptr;
  ISuperObject v = std::move(FItems[Index]);
  FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(Index));
  return v->IsNull() ? nullptr : v;
}

std::string TSuperObject::TakeString() {
  if (FType != TSuperType::String) return std::string();
  std::string s = std::move(FString);
  FString.clear();
  return s;
}

// ---------------------------------------------------------------------------------------------
// Copy and comparison

ISuperObject TSuperObject::Clone() const {
  auto c = std::make_shared<TSuperObject>(FType);
  c->FBool = FBool;
  c->FInt = FInt;
  c->FDouble = FDouble;
  c->FString = FString;
  c->FMembers.reserve(FMembers.size());
  for (const auto& m : FMembers) c->FMembers.emplace_back(m.first, m.second->Clone());
  c->RebuildIndex();
  c->FItems.reserve(FItems.size());
  for (const auto& item : FItems) c->FItems.push_back(item->Clone());
  return c;
}

bool TSuperObject::Equals(const TSuperObject& Other) const {
  if (FType != Other.FType) return false;
  switch (FType) {
    case TSuperType::Null: return true;
    case TSuperType::Boolean: return FBool == Other.FBool;
    case TSuperType::Int: return FInt == Other.FInt;
    case TSuperType::Double: return FDouble == Other.FDouble;
    case TSuperType::String: return FString == Other.FString;
    case TSuperType::Object:
      if (FMembers.size() != Other.FMembers.size()) return false;
      for (const auto& m : FMembers) {
        const int at = Other.FindMember(m.first);
        if (at < 0 || !m.second->Equals(*Other.FMembers[static_cast<std::size_t>(at)].second)) return false;
      }
      return true;
    case TSuperType::Array:
      if (FItems.size() != Other.FItems.size()) return false;
      for (std::size_t i = 0; i < FItems.size(); ++i)
        if (!FItems[i]->Equals(*Other.FItems[i])) return false;
      return true;
  }
  return false;
}
