#pragma once
// ASCII byte helpers that protocol and template texts share: case folding
// of letters, the token characters of header names and methods, and hex
// digits. Bytes of 128 and above are never letters, digits or tokens.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace tallycard::text {

constexpr char kLowerHexDigits[] = "0123456789abcdef";
constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

constexpr bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool isLower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isAlnum(char c) { return isUpper(c) || isLower(c) || isDigit(c); }

// Letters only: every other byte stays as it is.
constexpr char toLower(char c) { return isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char toUpper(char c) { return isLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string toLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = toLower(c);
  return out;
}

// Whether `a` and `b` are equal once their letters are folded.
constexpr bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (toLower(a[i]) != toLower(b[i])) return false;
  }
  return true;
}

// The same for a `lowerWord` known to be in lower case already, such as a
// literal: only `text` is folded.
constexpr bool equalsLowerCase(std::string_view text, std::string_view lowerWord) {
  if (text.size() != lowerWord.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (toLower(text[i]) != lowerWord[i]) return false;
  }
  return true;
}

// Whether `text` holds `word` at `at`, compared a byte at a time: for a
// literal of a few bytes a library compare costs more than the compare.
constexpr bool holdsAt(std::string_view text, std::size_t at, std::string_view word) {
  if (at > text.size() || text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (text[at + i] != word[i]) return false;
  }
  return true;
}

// The value of hex digit `c` (either case), or -1.
constexpr int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The token characters of header names and methods: letters, digits and
// !#$%&'*+-.^_`|~
inline constexpr std::array<bool, 256> kTokenChars = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = isAlnum(static_cast<char>(c));
  for (const char c : std::string_view("!#$%&'*+-.^_`|~")) table[static_cast<unsigned char>(c)] = true;
  return table;
}();

constexpr bool isTokenChar(char c) { return kTokenChars[static_cast<unsigned char>(c)]; }

// A non-empty run of token characters.
constexpr bool isToken(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!isTokenChar(c)) return false;
  }
  return true;
}

}  // namespace tallycard::text
