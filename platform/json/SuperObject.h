// The plug-in's JSON values: a counted reference to a tree of objects, arrays, texts, 64-bit
// integers, numbers with a fraction, booleans and null; parsed with RapidJSON, written by our own
// compact writer. Texts are UTF-8 inside the plug-in.
//
// ISuperObject is a shared reference; a null ISuperObject means "no value". Setting a member to a
// value stores the reference (the value is then shared, as the request context is shared between a
// record and its answer); Clone() makes an independent copy. A tree must not contain itself.
// One tree is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

enum class TSuperType { Null, Boolean, Int, Double, String, Object, Array };

class TSuperObject;
using ISuperObject = std::shared_ptr<TSuperObject>;

// A new empty object / array.
ISuperObject SO();
ISuperObject SA();
// New single values.
ISuperObject SONull();
ISuperObject SOBool(bool Value);
ISuperObject SOInt(int64_t Value);
ISuperObject SODouble(double Value);
ISuperObject SOString(std::string_view Utf8);

// Parses standard JSON (UTF-8). Leading white space is allowed; whatever follows the first complete
// value is ignored. An empty text, or one that does not begin with a valid value, gives a null
// reference. The text "null" gives a value of type Null. Integers that fit a signed 64-bit number
// stay integers, other numbers become doubles (correctly rounded; one too small for a double becomes
// 0); a number beyond the range of a double, or nesting deeper than MaxJsonDepth, makes the text
// invalid. The parse works in one copy of the text; a text value that fills most of it (the document
// of a download answer) keeps that copy as its storage, so it is never copied twice.
inline constexpr int MaxJsonDepth = 512;
ISuperObject ParseJson(std::string_view Utf8);
// The same parse in Utf8's own memory, which it takes over instead of copying: a text that is not
// needed afterwards (a downloaded document's answer) is then held once.
ISuperObject ParseJsonOwned(std::string Utf8);
// The same parse with RapidJSON's own in-place stream, a byte at a time: kept as the reference
// that tests and the fuzz target compare the parse above with.
ISuperObject ParseJsonReference(std::string_view Utf8);

// Writes Value compact; a null reference writes "null". See TSuperObject::AsJSon.
std::string JsonText(const ISuperObject& Value);

// What parsing Text, setting its member Name to Value and writing it compact again gives, made in
// Text itself without parsing it: done, and true, when Text is an object's text exactly as the
// compact writer writes it (whatever follows the object is dropped, as the parse ignores it) and
// has no member Name. Otherwise Text is left as it was and the result is false. A large answer
// then takes a member without being held a second time.
bool JsonAppendMember(std::string& Text, std::string_view Name, const ISuperObject& Value);
// When Text parses to an object: its member Name set to Value (replacing one of that name), Text
// that object written compact, and true. Otherwise Text is left as it was and the result is false.
// A text already in the compact form takes the member in place (JsonAppendMember); any other is
// parsed and written again, the old text freed before the new one is written.
bool JsonFoldMember(std::string& Text, std::string_view Name, const ISuperObject& Value);

class TSuperObject {
 public:
  using TMember = std::pair<std::string, ISuperObject>;

  explicit TSuperObject(TSuperType Type = TSuperType::Null);
  ~TSuperObject();
  TSuperObject(const TSuperObject&) = delete;
  TSuperObject& operator=(const TSuperObject&) = delete;

  TSuperType DataType() const { return FType; }
  bool IsNull() const { return FType == TSuperType::Null; }
  bool IsBoolean() const { return FType == TSuperType::Boolean; }
  bool IsInt() const { return FType == TSuperType::Int; }
  bool IsDouble() const { return FType == TSuperType::Double; }
  bool IsString() const { return FType == TSuperType::String; }
  bool IsObject() const { return FType == TSuperType::Object; }
  bool IsArray() const { return FType == TSuperType::Array; }

  // This value read with the conversions of the settings text:
  // as text: a text is itself, null gives "", anything else its compact JSON text (8080 -> "8080");
  // as integer: an integer itself, a fraction the nearest integer (halves to even, clamped to the
  //   64-bit range), true 1 / false 0, a text that is a whole decimal number ("123", "-7", "+7";
  //   nothing else around it, within range) that number, anything else 0;
  // as boolean: a number is true when not 0, a text when not empty, an object or array always,
  //   null false.
  std::string AsString() const;
  int64_t AsInteger() const;
  bool AsBoolean() const;
  double AsDouble() const;  // numbers and booleans; anything else 0

  // Compact JSON, plain ASCII: \" \\ \/ \b \t \n \f \r escaped, every other UTF-16 unit below 32 or
  // above 127 as \u with four lower-case hex digits (a code point above U+FFFF as its two
  // surrogates). Bytes that are not valid UTF-8 are written as \ufffd, one per maximal invalid
  // sequence; a surrogate stored in three bytes (how the parser keeps an escaped lone surrogate) is
  // written as its own escape when it is a low one or a high one followed by its low partner,
  // otherwise as \ufffd, so the output always parses again. Doubles are written in their shortest
  // exact form and always with a fraction or exponent ("1.0"), so they stay doubles.
  std::string AsJSon() const;
  void WriteJSon(std::string& Out) const;  // appends to Out

  // Object members, by name. Reading from a value that is not an object, or a member that is absent
  // or null, gives no value: nullptr, "", 0, false. S/I/B use the conversions above.
  ISuperObject O(std::string_view Name) const;
  std::string S(std::string_view Name) const;
  int64_t I(std::string_view Name) const;
  bool B(std::string_view Name) const;
  bool Has(std::string_view Name) const;  // present, also when null
  // Writing adds the member, or replaces the value of a member of that name in place. Ignored when
  // this value is not an object. SetO with a null reference stores JSON null.
  void SetO(std::string_view Name, ISuperObject Value);
  void SetS(std::string_view Name, std::string_view Utf8);
  void SetI(std::string_view Name, int64_t Value);
  void SetD(std::string_view Name, double Value);
  void SetB(std::string_view Name, bool Value);
  void SetNull(std::string_view Name);
  // Removes the member; gives its value (nullptr when absent or null).
  ISuperObject Delete(std::string_view Name);
  // Members in insertion order (empty for a value that is not an object); a null member holds a
  // value of type Null here, never a null reference.
  const std::vector<TMember>& Members() const { return FMembers; }

  // Array items. Item(i) gives no value for an index out of range or a null item. Add with a null
  // reference appends JSON null. Ignored / empty when this value is not an array.
  std::size_t Length() const { return FType == TSuperType::Array ? FItems.size() : 0; }
  ISuperObject Item(std::size_t Index) const;
  void Add(ISuperObject Value);
  // Removes item Index; gives it (nullptr when out of range or null).
  ISuperObject Remove(std::size_t Index);

  // Deep, independent copy.
  ISuperObject Clone() const;
  // Deep comparison: same types, same values, same members (in any order) and items (in order).
  bool Equals(const TSuperObject& Other) const;

  // Scalar values (as stored; no conversion).
  bool BoolValue() const { return FBool; }
  int64_t IntValue() const { return FInt; }
  double DoubleValue() const { return FDouble; }
  const std::string& StringValue() const { return FString; }
  // A text value's bytes, moved out; the value is left as the empty text. Empty for other values.
  std::string TakeString();

 private:
  friend ISuperObject SOBool(bool);
  friend ISuperObject SOInt(int64_t);
  friend ISuperObject SODouble(double);
  friend ISuperObject SOString(std::string_view);
  friend class TJsonBuilder;

  struct TNameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  int FindMember(std::string_view Name) const;
  void PutMember(std::string_view Name, ISuperObject Value);
  void PutMember(std::string&& Name, ISuperObject Value);
  void RebuildIndex();

  TSuperType FType;
  bool FBool = false;
  int64_t FInt = 0;
  double FDouble = 0;
  std::string FString;
  std::vector<TMember> FMembers;
  // Name -> position in FMembers, kept only for larger objects so that lookups stay cheap.
  std::unordered_map<std::string, std::size_t, TNameHash, std::equal_to<>> FIndex;
  std::vector<ISuperObject> FItems;
};
