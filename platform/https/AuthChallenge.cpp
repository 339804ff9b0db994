/*
 * Splits authentication header values into challenges with one forward-moving cursor per value.
 * ParseField reads a scheme name and then decides by lookahead whether a token68, a parameter list
 * or nothing follows; ParseParam adds the parameters. The hard part is the comma, which separates
 * both parameters and challenges. Results from all values go into one list in the order they were
 * met.
 */
#include "AuthChallenge.h"

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool IsTokenChar(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken68Char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::string_view("-._~+/").find(c) != std::string_view::npos;
}

struct TCursor {
  std::string_view s;
  std::size_t i = 0;
  bool End() const { return i >= s.size(); }
  // Gives a zero character past the end, so callers can compare without checking the length first.
  char Peek(std::size_t k = 0) const { return i + k < s.size() ? s[i + k] : '\0'; }
  void SkipSpace() {
    while (!End() && (s[i] == ' ' || s[i] == '\t')) ++i;
  }
  std::string_view Token() {
    std::size_t b = i;
    while (!End() && IsTokenChar(s[i])) ++i;
    return s.substr(b, i - b);
  }
};

// Parses name=value after the cursor; false (cursor unchanged) when what follows is no parameter.
bool ParseParam(TCursor& c, TAuthChallenge& ch) {
  // The name may turn out to be something else, so the position is kept and restored when no '='
  // follows.
  std::size_t save = c.i;
  std::string_view name = c.Token();
  c.SkipSpace();
  if (name.empty() || c.Peek() != '=') {
    c.i = save;
    return false;
  }
  ++c.i;
  c.SkipSpace();
  std::string value;
  if (c.Peek() == '"') {
    ++c.i;
    while (!c.End() && c.Peek() != '"') {
      // A backslash is dropped and the character after it is taken as it is, so an escaped quote
      // does not end the value. A value with no closing quote runs to the end of the field.
      if (c.Peek() == '\\' && c.i + 1 < c.s.size()) ++c.i;
      value += c.s[c.i++];
    }
    if (!c.End()) ++c.i;  // closing quote
  } else {
    value = std::string(c.Token());
  }
  std::string lname;
  for (char x : name) lname += Lower(x);
  ch.Params.emplace_back(std::move(lname), std::move(value));
  return true;
}

void ParseField(std::string_view v, std::vector<TAuthChallenge>& out) {
  TCursor c{v};
  while (true) {
    // Skip separators and anything that cannot start a scheme.
    while (!c.End() && !IsTokenChar(c.Peek())) ++c.i;
    if (c.End()) return;
    TAuthChallenge ch;
    ch.Scheme = std::string(c.Token());
    c.SkipSpace();
    // A challenge without parameters ("Negotiate"), a token68 ("NTLM TlRM...="), or parameters.
    if (c.End() || c.Peek() == ',') {
      out.push_back(std::move(ch));
      continue;
    }
    // Looks ahead without moving the cursor. In "NTLM abc==, Basic" k stops after abc, eq after
    // the padding, and after stands on the comma, so it is a token68. In "Digest realm="x"" a
    // quote follows the '=', so parameters are read instead.
    std::size_t b = c.i, k = c.i;
    while (k < v.size() && IsToken68Char(v[k])) ++k;
    std::size_t eq = k;
    while (eq < v.size() && v[eq] == '=') ++eq;
    std::size_t after = eq;
    while (after < v.size() && (v[after] == ' ' || v[after] == '\t')) ++after;
    if (k > b && (after >= v.size() || v[after] == ',')) {
      ch.Token68 = std::string(v.substr(b, eq - b));
      c.i = after;
      out.push_back(std::move(ch));
      continue;
    }
    while (true) {
      c.SkipSpace();
      if (!ParseParam(c, ch)) break;
      c.SkipSpace();
      if (c.Peek() != ',') break;
      // A comma: next parameter of this challenge, or the next challenge's scheme.
      std::size_t save = c.i;
      ++c.i;
      c.SkipSpace();
      // A copy, so looking at the next word leaves the real cursor alone. In "a=1, b=2" the word b
      // is followed by '=' and stays in this challenge. In "a=1, NTLM" it is not, so the cursor
      // returns to the comma and the outer loop starts a new challenge.
      TCursor probe = c;
      std::string_view t = probe.Token();
      probe.SkipSpace();
      if (t.empty() || probe.Peek() != '=') {
        c.i = save;
        break;
      }
    }
    out.push_back(std::move(ch));
  }
}

}  // namespace

bool TAuthChallenge::IsScheme(std::string_view Name) const {
  if (Name.size() != Scheme.size()) return false;
  for (std::size_t i = 0; i < Name.size(); ++i)
    if (Lower(Name[i]) != Lower(Scheme[i])) return false;
  return true;
}

const std::string* TAuthChallenge::Param(std::string_view Name) const {
  // Compares exactly, so Name must be lower-case like the stored names; of duplicates the first
  // one wins.
  for (const auto& p : Params)
    if (p.first == Name) return &p.second;
  return nullptr;
}

std::vector<TAuthChallenge> ParseAuthChallenges(const std::vector<std::string>& FieldValues) {
  std::vector<TAuthChallenge> out;
  for (const auto& v : FieldValues) ParseField(v, out);
  return out;
}
