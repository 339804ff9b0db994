// A download answer on its way to the host, as the request road and the download handler treat
// it: the context folded in on the worker thread (in place when the answer is in the compact
// form), the folded text parsed on the host thread in its own memory, "plik" taken out and decoded
// where it stands. Compared on generated answers, valid and broken, with the literal road: parse
// byte by byte, set the context, write again, parse byte by byte, decode a copy. The texts that
// reach the host (the answer without "plik", the context) and the stored bytes must be the same.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "Base64.h"
#include "SuperObject.h"

namespace {

struct TOutcome {
  bool Object = false;  // the folded answer parsed to an object
  std::string Answer;   // what goes to the host, without "plik" and the context
  std::string Context;
  std::string Bytes;
  bool operator==(const TOutcome&) const = default;
};

ISuperObject ListingContext() {
  return ParseJson(R"({"Count":20,"FromRec":0,"ResultCount":2,"Lista":[{"id":"7","nazwa":"Jan \u017c\/x"},)"
                   R"({"id":"8","nazwa":"Ewa"}]})");
}

TOutcome Literal(const std::string& Answer) {
  std::string text = Answer;
  if (ISuperObject a = ParseJsonReference(Answer); a && a->IsObject()) {
    a->SetO("__InternalData__", ListingContext());
    text = a->AsJSon();
  }
  TOutcome out;
  ISuperObject r = ParseJsonReference(text);
  if (!r || !r->IsObject()) return out;
  out.Object = true;
  out.Context = JsonText(r->Delete("__InternalData__"));
  if (ISuperObject plik = r->Delete("plik")) out.Bytes = Base64Decode(plik->AsString());
  out.Answer = JsonText(r);
  return out;
}

TOutcome Road(const std::string& Answer) {
  std::string text = Answer;
  JsonFoldMember(text, "__InternalData__", ListingContext());
  TOutcome out;
  ISuperObject r = ParseJsonOwned(std::move(text));
  if (!r || !r->IsObject()) return out;
  out.Object = true;
  out.Context = JsonText(r->Delete("__InternalData__"));
  if (ISuperObject plik = r->Delete("plik")) {
    out.Bytes = plik->IsString() ? plik->TakeString() : plik->AsString();
    Base64DecodeInPlace(out.Bytes);
  }
  out.Answer = JsonText(r);
  return out;
}

// Answers as the web service writes them ("/" as "\/", members in its order), and with the
// changes another server or a fault could bring: blanks, other escapes, raw "/", line breaks in
// the Base64 text, "plik" of another kind, a context already there, cuts and changed bytes.
class TAnswerMaker {
 public:
  explicit TAnswerMaker(unsigned Seed) : FGen(Seed) {}
  unsigned Pick(unsigned N) { return FGen() % N; }

  std::string Answer() {
    const std::string sep = Pick(6) == 0 ? " " : "";
    std::string t = "{\"error\":" + std::string(Pick(8) ? "0" : "2") + "," + sep + "\"errorstr\":\"wynik poprawny\",";
    t += "\"id\":" + std::string(Pick(4) ? "\"4711\"" : "4711") + ",";
    switch (Pick(12)) {
      case 0: t += "\"plik\":null,"; break;
      case 1: t += "\"plik\":12345,"; break;
      case 2: break;  // none
      default: t += "\"plik\":\"" + Base64Text() + "\"," + sep;
    }
    t += "\"plik_nazwa\":\"4711.png\"";
    if (Pick(10) == 0) t += ",\"__InternalData__\":{\"old\":1}";
    if (Pick(10) == 0) t += ",\"nazwa\":\"\\u0141\\u00f3d\\u017A\"";
    t += "}";
    if (Pick(8) == 0) t += "\n";
    if (Pick(8) == 0) t = t.substr(0, Pick(static_cast<unsigned>(t.size()) + 1));
    if (Pick(8) == 0) t[Pick(static_cast<unsigned>(t.size()))] = static_cast<char>(Pick(256));
    return t;
  }

 private:
  std::string Base64Text() {
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const unsigned size = Pick(20) == 0 ? 200000 + Pick(600000) : Pick(3000);
    const bool rawSlash = Pick(10) == 0, breaks = Pick(8) == 0;
    std::string t;
    for (unsigned i = 0; i < size; ++i) {
      const char c = kChars[Pick(64)];
      if (c == '/' && !rawSlash) t += "\\/";
      else t += c;
      if (breaks && i % 76 == 75) t += "\\r\\n";
    }
    if (Pick(3) == 0) t += Pick(2) ? "=" : "==";
    if (Pick(20) == 0) t.insert(Pick(static_cast<unsigned>(t.size()) + 1), Pick(2) ? "\\u0041" : "\\t*");
    return t;
  }

  std::mt19937 FGen;
};

TEST(DownloadAnswer, TheRoadGivesTheHostWhatTheLiteralRoadGives) {
  TAnswerMaker maker(17);
  int objects = 0, withBytes = 0;
  for (int i = 0; i < 600; ++i) {
    const std::string answer = maker.Answer();
    const TOutcome expected = Literal(answer);
    ASSERT_EQ(Road(answer), expected) << answer.substr(0, 200);
    objects += expected.Object;
    withBytes += !expected.Bytes.empty();
  }
  // Most answers come through as objects with a document.
  EXPECT_GT(objects, 400);
  EXPECT_GT(withBytes, 300);
}

}  // namespace
