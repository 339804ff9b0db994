#include "SuperObject.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------------------
// Parse rule: the compact rewrite of what the text gives, or no value.

struct TParseCase {
  std::string Text;
  std::string Written;  // "": no value
};

class ParseRule : public testing::TestWithParam<TParseCase> {};

TEST_P(ParseRule, GivesFirstCompleteValueOrNothing) {
  const TParseCase& c = GetParam();
  // Parsing in the text's own memory, and the byte-by-byte reference reader, give the same.
  for (ISuperObject v : {ParseJson(c.Text), ParseJsonOwned(c.Text), ParseJsonReference(c.Text)}) {
    if (c.Written.empty()) {
      EXPECT_EQ(v, nullptr) << JsonText(v);
    } else {
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(v->AsJSon(), c.Written);
    }
  }
}

std::string Nested(int Depth) { return std::string(Depth, '[') + std::string(Depth, ']'); }

INSTANTIATE_TEST_SUITE_P(
    Table, ParseRule,
    testing::Values(
        TParseCase{"", ""}, TParseCase{" \t\r\n", ""}, TParseCase{"x", ""},
        TParseCase{"{", ""}, TParseCase{"{\"a\":1,}", ""}, TParseCase{"[1,]", ""},
        TParseCase{"'a'", ""}, TParseCase{"// c\n{}", ""}, TParseCase{"tru", ""},
        TParseCase{"\xEF\xBB\xBF{}", ""},  // a byte-order mark is no value
        TParseCase{"{\"a\":\"\x01\"}", ""}, TParseCase{"\"\\x\"", ""},
        TParseCase{"\"\\ud800\"", ""}, TParseCase{"[1e400]", ""}, TParseCase{"[NaN]", ""},
        TParseCase{std::string("[\"a\0b\"]", 7), ""},
        TParseCase{"{}", "{}"}, TParseCase{" \n{\"a\":1} garbage", "{\"a\":1}"},
        TParseCase{"{\"a\":1}{\"b\":2}", "{\"a\":1}"}, TParseCase{"[1,2]]", "[1,2]"},
        TParseCase{"123abc", "123"}, TParseCase{"null", "null"}, TParseCase{"true false", "true"},
        TParseCase{std::string("{}\0{", 3), "{}"},
        TParseCase{"{\"a\":1,\"b\":2,\"a\":3}", "{\"a\":3,\"b\":2}"},
        TParseCase{"[-9223372036854775808,9223372036854775807]", "[-9223372036854775808,9223372036854775807]"},
        TParseCase{"[9223372036854775808,1e21]", "[9223372036854775808.0,1e+21]"},
        TParseCase{"[1.0,1E2,-0.0,0.1,-1.5e-7,-0,0e300]", "[1.0,100.0,-0.0,0.1,-1.5e-07,0,0.0]"},
        TParseCase{"[1e-400,-0.00001e-320,123e-330,0.1e309]", "[0.0,-0.0,0.0,1e+308]"},
        TParseCase{"[123e307]", ""}, TParseCase{"[0.0000000001e319]", ""},
        TParseCase{"[2.2250738585072011e-308,9007199254740993.0]", "[2.225073858507201e-308,9007199254740992.0]"},
        TParseCase{"\"\\u0000\\u00e9\\/\"", "\"\\u0000\\u00e9\\/\""},
        TParseCase{"\"\\udc00\"", "\"\\udc00\""},
        TParseCase{"\"\\uD83D\\uDE00\"", "\"\\ud83d\\ude00\""},
        TParseCase{Nested(MaxJsonDepth), Nested(MaxJsonDepth)},
        TParseCase{Nested(MaxJsonDepth + 1), ""},
        TParseCase{std::string(200000, '['), ""}));

TEST(ParseRule, LargeTextsComeOutWhole) {
  // A document in Base64 as the web service writes it ("/" escaped), alone, inside an answer, and
  // beside a second text of almost the same size.
  std::string raw, escaped;
  for (int i = 0; i < 300000; ++i) {
    const char c = "AB/+\xC3\xA9"[i % 6];
    raw.push_back(c);
    escaped += c == '/' ? std::string("\\/") : std::string(1, c);
  }
  raw += std::string("\0\xE2\x82\xAC", 4);
  escaped += "\\u0000\\u20ac";
  const std::string half = escaped.substr(0, 175000);  // the first 150000 bytes, 25000 whole groups
  struct Case {
    std::string Text;
    std::string Path;  // member holding the text, "": the whole value
  } cases[] = {
      {"\"" + escaped + "\"", ""},
      {"{\"error\":0,\"errorstr\":\"wynik poprawny\",\"id\":\"4711\",\"plik\":\"" + escaped + "\"} trailing", "plik"},
      {"[\"" + escaped + "\",5]", ""},
      {"{\"a\":\"" + half + "\",\"b\":\"" + half + "\"}", "a"},
      // Texts after the large one, as a download answer with its context has them.
      {"{\"id\":\"4711\",\"plik\":\"" + escaped +
           "\",\"plik_nazwa\":\"4711.png\",\"__InternalData__\":{\"Lista\":[{\"nazwa\":\"Jan \\u017c\"}]}}",
       "plik"},
  };
  for (const Case& c : cases) {
    for (bool owned : {false, true}) {
      ISuperObject v = owned ? ParseJsonOwned(c.Text) : ParseJson(c.Text);
      ASSERT_TRUE(v) << c.Text.substr(0, 40);
      ISuperObject text = c.Path.empty() ? (v->IsArray() ? v->Item(0) : v) : v->O(c.Path);
      ASSERT_TRUE(text && text->IsString());
      if (v->IsObject() && v->Has("b")) {
        EXPECT_EQ(text->StringValue(), raw.substr(0, 150000));
        EXPECT_EQ(v->S("b"), raw.substr(0, 150000));
      } else {
        EXPECT_EQ(text->StringValue(), raw);
        // Taken out, the bytes leave an empty text behind.
        EXPECT_EQ(text->TakeString(), raw);
        EXPECT_TRUE(text->IsString());
        EXPECT_EQ(text->StringValue(), "");
      }
      if (v->IsArray()) {
        EXPECT_EQ(v->Item(1)->AsInteger(), 5);
      }
      if (v->IsObject() && v->Has("id")) {
        EXPECT_EQ(v->I("id"), 4711);
      }
      if (v->IsObject() && v->Has("plik_nazwa")) {
        EXPECT_EQ(v->S("plik_nazwa"), "4711.png");
        EXPECT_EQ(JsonText(v->O("__InternalData__")), "{\"Lista\":[{\"nazwa\":\"Jan \\u017c\"}]}");
      }
    }
  }
}

// The large text kept in the parsed buffer is replaced by a later member of the same name: the
// last one wins and the replaced text is not written into after it has gone.
TEST(ParseRule, LargeTextReplacedByALaterMemberOfTheSameName) {
  const std::string big(300, 'o');
  for (bool owned : {false, true}) {
    const std::string text = "{\"k\":\"" + big + "\",\"k\":\"b\"}";
    ISuperObject v = owned ? ParseJsonOwned(text) : ParseJson(text);
    ASSERT_TRUE(v && v->IsObject());
    EXPECT_EQ(v->S("k"), "b");
    EXPECT_EQ(v->AsJSon(), "{\"k\":\"b\"}");
  }
}

// Random texts, valid and broken, with strings of every kind of character and escape: the parse
// that reads strings a run at a time (and writes a large one to the front of the text) gives what
// RapidJSON's own reader gives byte by byte, or no value exactly when it gives none.
class TTextMaker {
 public:
  explicit TTextMaker(unsigned Seed) : FGen(Seed) {}

  std::string Text() {
    std::string t;
    Space(t);
    if (Pick(3) == 0) {
      // Shaped like a download answer: members, the large text, more members after it.
      t += "{\"error\":0,\"plik\":";
      String(t, 2000 + Pick(10000));
      t += ",\"plik_nazwa\":";
      String(t, Pick(20));
      t += ",\"ctx\":";
      Value(t, 1);
      t += '}';
    } else {
      Value(t, 0);
    }
    Space(t);
    if (Pick(4) == 0) t += "{\"after\":1}";
    return t;
  }

  unsigned Pick(unsigned N) { return FGen() % N; }

 private:
  void Space(std::string& T) {
    if (Pick(5) == 0) T += " \t\r\n"[Pick(4)];
  }
  void Value(std::string& T, int Depth) {
    const unsigned k = Pick(Depth >= 3 ? 4 : 6);
    if (k == 0) {
      static const char* const numbers[] = {"0", "-1", "12", "1.5", "-0.25e3", "1E2", "01", "1.", "-", "1e400"};
      T += numbers[Pick(10)];
    } else if (k == 1) {
      static const char* const words[] = {"true", "false", "null", "tru", "nul"};
      T += words[Pick(5)];
    } else if (k <= 3) {
      // Now and then one that fills most of the text, the large text the parse treats apart.
      String(T, Pick(8) == 0 ? 2000 + Pick(20000) : Pick(40));
    } else {
      const bool object = k == 4;
      T += object ? '{' : '[';
      const unsigned n = Pick(5);
      for (unsigned i = 0; i < n; ++i) {
        if (i) T += ',';
        Space(T);
        if (object) {
          String(T, Pick(6));
          Space(T);
          T += ':';
          Space(T);
        }
        Value(T, Depth + 1);
        Space(T);
      }
      if (Pick(20)) T += object ? '}' : ']';
    }
  }
  void String(std::string& T, unsigned Length) {
    T += '"';
    // Mostly plain runs of any length, so runs end anywhere within a block of 8 or 16; one text
    // in ten is broken somewhere.
    const unsigned broken = Pick(10) == 0 ? Pick(Length + 1) : Length + 1;
    for (unsigned i = 0; i <= Length; ++i) {
      if (i == broken) {
        static const char* const faults[] = {"\x01", "\x1f", "\\x", "\\", "\\u12", "\\ud800x", "\\ud800\\u0041"};
        T += faults[Pick(7)];
      }
      if (i == Length) break;
      const unsigned r = Pick(1000);
      if (r < 900) {
        T += "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+= \x7f"[Pick(66)];
      } else if (r < 960) {
        static const char* const escapes[] = {"\\/", "\\\"", "\\\\", "\\b", "\\f", "\\n", "\\r", "\\t"};
        T += escapes[Pick(8)];
      } else if (r < 985) {
        static const char* const units[] = {"\\u0041", "\\u00e9", "\\u20AC", "\\u0000",
                                            "\\ud83d\\ude00", "\\udc00", "\\u001f"};
        T += units[Pick(7)];
      } else {
        T += static_cast<char>(0x80 + Pick(128));  // raw bytes above 127, valid or not
      }
    }
    if (Pick(30)) T += '"';
  }

  std::mt19937 FGen;
};

void ExpectSameParse(const std::string& Text) {
  const ISuperObject expected = ParseJsonReference(Text);
  for (const ISuperObject& got : {ParseJson(Text), ParseJsonOwned(Text)}) {
    ASSERT_EQ(got == nullptr, expected == nullptr) << Text.substr(0, 200);
    if (!expected) continue;
    // Compared whole, shown in part: the texts may be long.
    ASSERT_TRUE(got->AsJSon() == expected->AsJSon()) << Text.substr(0, 200);
    ASSERT_TRUE(got->Equals(*expected));
  }
}

TEST(ParseRule, RunReadingMatchesTheByteByByteReader) {
  TTextMaker maker(11);
  int valid = 0;
  for (int i = 0; i < 2000; ++i) {
    std::string t = maker.Text();
    ExpectSameParse(t);
    valid += ParseJsonReference(t) != nullptr;
    // Cut anywhere, and one byte changed.
    if (!t.empty()) {
      ExpectSameParse(t.substr(0, maker.Pick(static_cast<unsigned>(t.size()))));
      t[maker.Pick(static_cast<unsigned>(t.size()))] = static_cast<char>(maker.Pick(256));
      ExpectSameParse(t);
    }
  }
  // Enough of them are whole values for the comparison to mean something.
  EXPECT_GT(valid, 400);
}

TEST(ParseRule, KeepsKindsOfValues) {
  ISuperObject v = ParseJson(R"({"i":5,"big":18446744073709551615,"d":2.5,"s":"x","b":true,"n":null,"a":[],"o":{}})");
  ASSERT_TRUE(v && v->IsObject());
  EXPECT_TRUE(v->O("i")->IsInt());
  EXPECT_TRUE(v->O("big")->IsDouble());
  EXPECT_TRUE(v->O("d")->IsDouble());
  EXPECT_TRUE(v->O("s")->IsString());
  EXPECT_TRUE(v->O("b")->IsBoolean());
  EXPECT_EQ(v->O("n"), nullptr);  // a null member reads as no value
  EXPECT_TRUE(v->Has("n"));
  EXPECT_TRUE(v->O("a")->IsArray());
  EXPECT_TRUE(v->O("o")->IsObject());
  EXPECT_TRUE(ParseJson("null")->IsNull());
  // Only a text gives its bytes away.
  EXPECT_EQ(v->O("i")->TakeString(), "");
  EXPECT_EQ(v->I("i"), 5);
}

// ---------------------------------------------------------------------------------------------
// Compact writer: escaping of a text.

struct TEscapeCase {
  std::string Utf8;
  std::string Written;  // without the quotes
};

class Escaping : public testing::TestWithParam<TEscapeCase> {};

TEST_P(Escaping, WritesPlainAsciiWithLowerCaseEscapes) {
  const TEscapeCase& c = GetParam();
  EXPECT_EQ(SOString(c.Utf8)->AsJSon(), "\"" + c.Written + "\"");
  // Names are written the same way.
  ISuperObject o = SO();
  o->SetI(c.Utf8, 1);
  EXPECT_EQ(o->AsJSon(), "{\"" + c.Written + "\":1}");
}

INSTANTIATE_TEST_SUITE_P(
    Table, Escaping,
    testing::Values(
        TEscapeCase{"plain text 123 ~", "plain text 123 ~"},
        TEscapeCase{"\"\\/\b\t\n\f\r", "\\\"\\\\\\/\\b\\t\\n\\f\\r"},
        TEscapeCase{std::string("\0\x01\x1f", 3), "\\u0000\\u0001\\u001f"},
        TEscapeCase{"\x7f", "\x7f"},  // 127 is neither below 32 nor above 127
        TEscapeCase{"\xC3\xA9\xC5\xBC", "\\u00e9\\u017c"},
        TEscapeCase{"\xE2\x82\xAC\xEF\xBF\xBF", "\\u20ac\\uffff"},
        TEscapeCase{"\xF0\x9F\x98\x80", "\\ud83d\\ude00"},
        TEscapeCase{"\xF4\x8F\xBF\xBF", "\\udbff\\udfff"},
        // Invalid UTF-8: one \ufffd per maximal invalid sequence.
        TEscapeCase{"\xFF", "\\ufffd"}, TEscapeCase{"a\xC3", "a\\ufffd"}, TEscapeCase{"\xC3" "A", "\\ufffdA"},
        TEscapeCase{"\xE2\x82x", "\\ufffdx"}, TEscapeCase{"\xC0\xAF", "\\ufffd\\ufffd"},
        TEscapeCase{"\x80\xBF", "\\ufffd\\ufffd"}, TEscapeCase{"\xE0\x80\x80", "\\ufffd\\ufffd\\ufffd"},
        TEscapeCase{"\xF4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},
        TEscapeCase{"\xF0\x9F\x98", "\\ufffd"},
        // Surrogates kept in three bytes: a low one and a pair are written; a lone high one cannot be.
        TEscapeCase{"\xED\xB0\x80", "\\udc00"}, TEscapeCase{"\xED\xA0\x80", "\\ufffd"},
        TEscapeCase{"\xED\xA0\xBD\xED\xB8\x80", "\\ud83d\\ude00"}));

TEST(Escaping, ParsedEscapesComeBackTheSame) {
  const std::string text = R"({"nazwa":"\u017c\u00f3\u0142w \ud83d\ude00","plik":"a\/b\\c\"d"})";
  ISuperObject v = ParseJson(text);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->S("nazwa"), "\xC5\xBC\xC3\xB3\xC5\x82w \xF0\x9F\x98\x80");
  EXPECT_EQ(v->S("plik"), "a/b\\c\"d");
  EXPECT_EQ(v->AsJSon(), text);
}

// ---------------------------------------------------------------------------------------------
// Member reading with the conversions of the settings text.

struct TReadCase {
  const char* Member;  // the member's JSON text, nullptr: absent
  std::string AsText;
  int64_t AsInt;
  bool AsBool;
};

class MemberReading : public testing::TestWithParam<TReadCase> {};

TEST_P(MemberReading, ConvertsByKind) {
  const TReadCase& c = GetParam();
  ISuperObject o = c.Member ? ParseJson(std::string("{\"m\":") + c.Member + "}") : SO();
  ASSERT_TRUE(o && o->IsObject()) << c.Member;
  EXPECT_EQ(o->S("m"), c.AsText);
  EXPECT_EQ(o->I("m"), c.AsInt);
  EXPECT_EQ(o->B("m"), c.AsBool);
}

constexpr int64_t Max64 = std::numeric_limits<int64_t>::max();
constexpr int64_t Min64 = std::numeric_limits<int64_t>::min();

INSTANTIATE_TEST_SUITE_P(
    Table, MemberReading,
    testing::Values(
        TReadCase{nullptr, "", 0, false}, TReadCase{"null", "", 0, false},
        TReadCase{"\"abc\"", "abc", 0, true}, TReadCase{"\"\"", "", 0, false},
        TReadCase{"\"123\"", "123", 123, true}, TReadCase{"\"0\"", "0", 0, true},
        TReadCase{"\"-7\"", "-7", -7, true}, TReadCase{"\"+7\"", "+7", 7, true},
        TReadCase{"\"9223372036854775807\"", "9223372036854775807", Max64, true},
        TReadCase{"\"-9223372036854775808\"", "-9223372036854775808", Min64, true},
        TReadCase{"\"9223372036854775808\"", "9223372036854775808", 0, true},
        TReadCase{"\" 7\"", " 7", 0, true}, TReadCase{"\"7 \"", "7 ", 0, true},
        TReadCase{"\"1.5\"", "1.5", 0, true}, TReadCase{"\"0x10\"", "0x10", 0, true},
        TReadCase{"\"-\"", "-", 0, true}, TReadCase{"\"+-1\"", "+-1", 0, true}, TReadCase{"\"12a\"", "12a", 0, true},
        TReadCase{"8080", "8080", 8080, true}, TReadCase{"0", "0", 0, false}, TReadCase{"-3", "-3", -3, true},
        TReadCase{"1.5", "1.5", 2, true}, TReadCase{"2.5", "2.5", 2, true}, TReadCase{"-1.5", "-1.5", -2, true},
        TReadCase{"0.4", "0.4", 0, true}, TReadCase{"0.0", "0.0", 0, false},
        TReadCase{"1e300", "1e+300", Max64, true}, TReadCase{"-1e300", "-1e+300", Min64, true},
        TReadCase{"true", "true", 1, true}, TReadCase{"false", "false", 0, false},
        TReadCase{"{}", "{}", 0, true}, TReadCase{"[]", "[]", 0, true},
        TReadCase{"{\"a\":\"x/y\"}", "{\"a\":\"x\\/y\"}", 0, true}, TReadCase{"[1,\"\xC3\xA9\"]", "[1,\"\\u00e9\"]", 0, true}));

TEST(MemberReading, NothingFromValuesThatAreNoObjects) {
  for (const char* text : {"[1]", "\"s\"", "5", "null"}) {
    ISuperObject v = ParseJson(text);
    ASSERT_TRUE(v) << text;
    EXPECT_EQ(v->O("m"), nullptr);
    EXPECT_EQ(v->S("m"), "");
    EXPECT_EQ(v->I("m"), 0);
    EXPECT_FALSE(v->B("m"));
    v->SetI("m", 1);  // ignored
    EXPECT_EQ(v->AsJSon(), ParseJson(text)->AsJSon());
  }
}

// ---------------------------------------------------------------------------------------------
// Writing, replacing and deleting members; arrays; sharing and copies.

TEST(Members, WriteReplaceDeleteKeepOrder) {
  ISuperObject o = SO();
  EXPECT_EQ(o->AsJSon(), "{}");
  o->SetS("funkcja", "ksieg_ping");
  o->SetI("n", -5);
  o->SetB("f", true);
  o->SetNull("z");
  o->SetD("d", 0.5);
  o->SetO("a", SA());
  EXPECT_EQ(o->AsJSon(), R"({"funkcja":"ksieg_ping","n":-5,"f":true,"z":null,"d":0.5,"a":[]})");
  o->SetS("n", "7");  // replaced in place
  EXPECT_EQ(o->I("n"), 7);
  EXPECT_EQ(o->Members()[1].first, "n");
  ISuperObject gone = o->Delete("funkcja");
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->AsString(), "ksieg_ping");
  EXPECT_EQ(o->Delete("funkcja"), nullptr);
  EXPECT_EQ(o->Delete("z"), nullptr);
  EXPECT_FALSE(o->Has("z"));
  EXPECT_EQ(o->AsJSon(), R"({"n":"7","f":true,"d":0.5,"a":[]})");
  o->SetO("a", nullptr);
  EXPECT_EQ(o->AsJSon(), R"({"n":"7","f":true,"d":0.5,"a":null})");
}

// "k" + std::to_string(i) as two appends: GCC 12's -Wrestrict misreads the operator+ at -O2.
std::string Key(int I) {
  std::string k = "k";
  k += std::to_string(I);
  return k;
}

TEST(Members, LargeObjectsStayConsistent) {
  ISuperObject o = SO();
  for (int i = 0; i < 2000; ++i) o->SetI(Key(i), i);
  for (int i = 0; i < 2000; i += 2) o->Delete(Key(i));
  for (int i = 1; i < 2000; i += 2) o->SetI(Key(i), -i);
  ASSERT_EQ(o->Members().size(), 1000u);
  for (int i = 0; i < 2000; ++i) {
    EXPECT_EQ(o->Has(Key(i)), i % 2 == 1);
    if (i % 2) {
      EXPECT_EQ(o->I(Key(i)), -i);
    }
  }
  EXPECT_EQ(o->Members().front().first, "k1");
  ISuperObject copy = o->Clone();
  EXPECT_TRUE(copy->Equals(*o));
  EXPECT_EQ(copy->I("k1999"), -1999);
}

TEST(Arrays, ItemsAppendAndRemove) {
  ISuperObject v = ParseJson(R"({"lista":[{"id":"1"},null,{"id":"3"}]})");
  ISuperObject list = v->O("lista");
  ASSERT_TRUE(list && list->IsArray());
  EXPECT_EQ(list->Length(), 3u);
  EXPECT_EQ(list->Item(0)->I("id"), 1);
  EXPECT_EQ(list->Item(1), nullptr);
  EXPECT_EQ(list->Item(3), nullptr);
  ISuperObject first = list->Remove(0);
  EXPECT_EQ(first->I("id"), 1);
  EXPECT_EQ(list->Remove(0), nullptr);  // the null item
  EXPECT_EQ(list->Length(), 1u);
  EXPECT_EQ(list->Item(0)->I("id"), 3);
  list->Add(nullptr);
  list->Add(SOInt(4));
  EXPECT_EQ(v->AsJSon(), R"({"lista":[{"id":"3"},null,4]})");
  EXPECT_EQ(list->Remove(9), nullptr);
  EXPECT_EQ(SO()->Length(), 0u);
}

TEST(Sharing, SetStoresTheReferenceCloneCopies) {
  ISuperObject context = SO();
  context->SetI("ResultCount", 1);
  ISuperObject answer = SO();
  answer->SetO("__InternalData__", context);
  ISuperObject copy = answer->Clone();
  context->SetI("ResultCount", 2);
  EXPECT_EQ(answer->O("__InternalData__")->I("ResultCount"), 2);
  EXPECT_EQ(copy->O("__InternalData__")->I("ResultCount"), 1);
  answer.reset();  // the context lives on with its other holder
  EXPECT_EQ(context->I("ResultCount"), 2);
  EXPECT_FALSE(copy->Equals(*context));
}

TEST(Writer, NumbersAndOtherValues) {
  EXPECT_EQ(SODouble(3.0)->AsJSon(), "3.0");
  EXPECT_EQ(SODouble(1e21)->AsJSon(), "1e+21");
  EXPECT_EQ(SODouble(std::numeric_limits<double>::infinity())->AsJSon(), "null");
  EXPECT_EQ(SOInt(Min64)->AsJSon(), "-9223372036854775808");
  EXPECT_EQ(SOBool(false)->AsJSon(), "false");
  EXPECT_EQ(SONull()->AsJSon(), "null");
  EXPECT_EQ(JsonText(nullptr), "null");
  // Doubles come back exactly.
  for (double d : {0.1, 1.0 / 3, 123456.789e-300, 5e-324, 1.7976931348623157e308}) {
    ISuperObject back = ParseJson(SODouble(d)->AsJSon());
    ASSERT_TRUE(back && back->IsDouble());
    EXPECT_EQ(back->DoubleValue(), d);
  }
}

// ---------------------------------------------------------------------------------------------
// A member added to a text in the compact form: exactly what the parse-and-rewrite gives, or the
// text left alone.

// The rewrite: parse, set the member, write compact; "" when the text gives no object.
std::string Rewritten(const std::string& Text, const ISuperObject& Value) {
  ISuperObject o = ParseJson(Text);
  if (!o || !o->IsObject()) return "";
  o->SetO("__InternalData__", Value);
  return o->AsJSon();
}

ISuperObject Context() {
  ISuperObject c = SO();
  c->SetI("ResultCount", 19);
  c->SetS("nazwa", "a/\xC5\xBC");
  c->SetO("Lista", SA());
  return c;
}

// Appends where it can; checks the outcome against the rewrite. Gives whether it appended.
bool AppendChecked(const std::string& Text) {
  const ISuperObject ctx = Context();
  std::string t = Text;
  const bool done = JsonAppendMember(t, "__InternalData__", ctx);
  if (done) {
    EXPECT_EQ(t, Rewritten(Text, ctx)) << Text;
  } else {
    EXPECT_EQ(t, Text);
  }
  return done;
}

TEST(AppendMember, InPlaceExactlyWhenTheTextIsInTheWritersForm) {
  struct TCase {
    std::string Text;
    bool Appended;
  } cases[] = {
      {"{}", true},
      {R"({"error":0,"errorstr":"wynik poprawny","id":"80","plik":"Y9o\/+Q==","plik_nazwa":"80.png"})", true},
      {R"({"a":1} and what follows)", true}, {"{\"a\":1}\n", true},
      {std::string("{\"a\":1}\0{", 9), true},
      {R"({"a":"\u00e9\u017c\ud83d\ude00\u0000\u001f\"\\\/\b\t\n\f\r~"})", true},
      {R"({"a":[1,-2,1.5,1e+21,-0.0,100.0,9223372036854775808.0,true,false,null,{},[[]]],"b":{"c":{}}})", true},
      {R"({"b":{"__InternalData__":5}})", true},  // only the object's own members count
      {std::string("{\"a\":") + Nested(63) + "}", true},
      // Not in the writer's form: left to the rewrite.
      {std::string("{\"a\":") + Nested(64) + "}", false},
      {R"( {"a":1})", false}, {R"({"a": 1})", false},
      {R"({"a":"\u00E9"})", false}, {R"({"a":"\u0041"})", false}, {R"({"a":"\u0008"})", false},
      {R"({"a":"\u007f"})", false}, {R"({"a":"a/b"})", false}, {"{\"a\":\"\xC3\xA9\"}", false},
      {R"({"a":"\udc00"})", false}, {R"({"a":"\ud800"})", false}, {R"({"a":"\ud800\u0041"})", false},
      {R"({"a":"\x"})", false}, {"{\"a\":\"\t\"}", false}, {std::string("{\"a\":\"x\0\"}", 9), false},
      {R"({"a":1,"a":2})", false}, {R"({"a":{"b":1,"b":1}})", false}, {R"({"__InternalData__":5})", false},
      {R"({"a":1e5})", false}, {R"({"a":-0})", false}, {R"({"a":1.50})", false}, {R"({"a":1E+21})", false},
      {R"({"a":01})", false}, {R"({"a":1.})", false}, {R"({"a":-})", false}, {R"({"a":1e400})", false},
      {R"({"a":tru})", false}, {R"({"a":1,})", false}, {R"({"a":1)", false}, {R"({"a")", false},
      {R"({"a":"x)", false}, {"{", false}, {"", false}, {"[1]", false}, {"\"x\"", false}, {"null", false},
  };
  for (const TCase& c : cases) EXPECT_EQ(AppendChecked(c.Text), c.Appended) << c.Text;
}

// Random trees: their compact text always takes the member in place; then random edits of that
// text, which either still give the rewrite's text or are left alone.
ISuperObject RandomValue(std::mt19937& Gen, int Depth) {
  static const std::string kTexts[] = {"", "a", "plik", "x/y", "\"\\", "\b\t\n\f\r", std::string("\0\x01", 2),
                                       "\xC5\xBC\xC3\xB3\xC5\x82w", "\xF0\x9F\x98\x80", "\x7F~"};
  const unsigned kind = Gen() % (Depth > 3 ? 6 : 8);
  switch (kind) {
    case 0: return SONull();
    case 1: return SOBool(Gen() % 2);
    case 2: return SOInt(static_cast<int64_t>(Gen()) - (1LL << 31));
    case 3: return SODouble(static_cast<double>(Gen()) / ((Gen() % 1000) + 1) * ((Gen() % 2) ? 1e-300 : 1e10));
    case 4:
    case 5: {
      std::string t = kTexts[Gen() % 10];
      if (Gen() % 4 == 0) t += std::string(Gen() % 3000, 'Q');
      return SOString(t);
    }
    case 6: {
      ISuperObject a = SA();
      for (unsigned i = Gen() % 4; i > 0; --i) a->Add(RandomValue(Gen, Depth + 1));
      return a;
    }
    default: {
      ISuperObject o = SO();
      for (unsigned i = Gen() % 5; i > 0; --i) o->SetO(kTexts[Gen() % 10], RandomValue(Gen, Depth + 1));
      return o;
    }
  }
}

TEST(AppendMember, RandomTextsAndEdits) {
  std::mt19937 gen(17);
  const std::string edits = "{}[]\":,\\/u0123456789abcdefABCDEF.eE+- \nxtrue";
  int appended = 0, edited = 0;
  for (int i = 0; i < 1500; ++i) {
    ISuperObject o = SO();
    for (unsigned k = gen() % 6; k > 0; --k)
      o->SetO(std::string(1, static_cast<char>('a' + gen() % 8)), RandomValue(gen, 1));
    const std::string text = o->AsJSon();
    ASSERT_TRUE(AppendChecked(text)) << text;
    ++appended;
    for (int e = 0; e < 8; ++e) {
      std::string t = text;
      const std::size_t at = gen() % t.size();
      const char c = edits[gen() % edits.size()];
      switch (gen() % 3) {
        case 0: t[at] = c; break;
        case 1: t.insert(t.begin() + static_cast<std::ptrdiff_t>(at), c); break;
        default: t.erase(at, 1); break;
      }
      edited += AppendChecked(t);
    }
  }
  EXPECT_EQ(appended, 1500);
  EXPECT_GT(edited, 0);
}

TEST(AppendMember, UsesTheTextsRoomWhenItHasEnough) {
  const std::string body = "{\"plik\":\"" + std::string(1 << 20, 'A') + "\"}";
  const ISuperObject ctx = Context();
  std::string roomy;
  roomy.reserve(body.size() + 4096);
  roomy = body;
  const char* before = roomy.data();
  ASSERT_TRUE(JsonAppendMember(roomy, "__InternalData__", ctx));
  EXPECT_EQ(roomy.data(), before);
  std::string tight = body;
  tight.shrink_to_fit();
  ASSERT_TRUE(JsonAppendMember(tight, "__InternalData__", ctx));
  EXPECT_EQ(tight, roomy);
  EXPECT_EQ(roomy, Rewritten(body, ctx));
}

}  // namespace
