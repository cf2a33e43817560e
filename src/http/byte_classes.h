#pragma once
// The classes of the bytes of a request head, by table: what may appear in
// a method or header name, a host, a path kept as it is, a header value.
// The request parser and the request target read the same table.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "text/ascii.h"
#include "text/byte_scan.h"

namespace tallycard::http {

// Byte classes, looked up once per byte of the head.
enum : std::uint8_t {
  kTokenByte = 1,     // may appear in a method or a header name
  kHostByte = 2,      // may appear in a Host value or an authority
  kPathKept = 4,      // stays literal in the plain encoding of a path
  kSelfSpelled = 8,   // escaped by the plain encoding, yet a valid literal
  kHexByte = 16,
  kForbiddenValue = 32,  // control bytes other than tab, and DEL
  kPlainPath = 64,       // kPathKept or kSelfSpelled
  kEndsPlainPath = 128,  // ends the run a plain path is: "?", "#", "%", control bytes, DEL
};

inline constexpr std::array<std::uint8_t, 256> kByteClass = [] {
  std::array<std::uint8_t, 256> table{};
  for (unsigned c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    std::uint8_t bits = 0;
    if (text::isTokenChar(ch)) bits |= kTokenByte;
    if (text::isAlnum(ch) || std::string_view("!$%&'()*+,-.:;=@[]_~").find(ch) != std::string_view::npos) {
      bits |= kHostByte;
    }
    if (text::isAlnum(ch) || std::string_view("-._~$&+,/:;=@").find(ch) != std::string_view::npos) {
      bits |= kPathKept;
    }
    if (std::string_view("!'()*[]").find(ch) != std::string_view::npos) bits |= kSelfSpelled;
    if (text::hexValue(ch) >= 0) bits |= kHexByte;
    if ((c < 0x20 && c != '\t') || c == 0x7f) bits |= kForbiddenValue;
    if (bits & (kPathKept | kSelfSpelled)) bits |= kPlainPath;
    if (c < 0x20 || c == 0x7f || ch == '?' || ch == '#' || ch == '%') bits |= kEndsPlainPath;
    table[c] = bits;
  }
  return table;
}();

inline bool hasClass(char c, std::uint8_t bits) {
  return (kByteClass[static_cast<unsigned char>(c)] & bits) != 0;
}

// The classes all bytes of `text` share, and those any of them has. No
// early exit: the usual text passes, and a branch per byte costs more
// than the bytes a refusal would skip.
struct ByteClasses {
  std::uint8_t All;
  std::uint8_t Any;
};

inline ByteClasses classesOf(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::uint8_t all = 0xff;
  std::uint8_t any = 0;
  const auto fourAt = [&](std::size_t i) {
    const std::uint8_t a = kByteClass[bytes[i]];
    const std::uint8_t b = kByteClass[bytes[i + 1]];
    const std::uint8_t c = kByteClass[bytes[i + 2]];
    const std::uint8_t d = kByteClass[bytes[i + 3]];
    all &= a & b & c & d;
    any |= a | b | c | d;
  };
  if (size < 4) {
    for (std::size_t i = 0; i < size; ++i) {
      all &= kByteClass[bytes[i]];
      any |= kByteClass[bytes[i]];
    }
    return {all, any};
  }
  std::size_t i = 0;
  for (; i + 4 < size; i += 4) fourAt(i);
  // The last four bytes, some perhaps seen already: seeing a byte twice
  // changes neither result, and it spares a loop over the rest.
  fourAt(size - 4);
  return {all, any};
}

// Whether every byte of `text` is of class `bit` (one class).
inline bool allOfClass(std::string_view text, std::uint8_t bit) { return (classesOf(text).All & bit) != 0; }

// The bytes most hosts are spelled with, all of them valid in a host:
// lower-case letters, digits, "-", "." and ":".
inline constexpr text::ByteRanges kPlainHostBytes = {{'-', '.'}, {'0', ':'}, {'a', 'z'}};
// The bytes most paths are spelled with, all of them kept as they are by
// the plain encoding and none ending a path: letters, digits and
// "&'()*+,-./:;@[".
inline constexpr text::ByteRanges kPlainPathBytes = {{'&', ';'}, {'@', '['}, {'a', 'z'}};

// Whether every byte of `ranges` is of class `wanted` and of no class in
// `unwanted`: the ranges are a short cut to the table's answer, never
// another answer.
constexpr bool agreesWithTable(const text::ByteRanges& ranges, std::uint8_t wanted, std::uint8_t unwanted) {
  for (const text::ByteRange& range : ranges) {
    for (int c = range.Low; c <= range.High; ++c) {
      const std::uint8_t bits = kByteClass[static_cast<unsigned char>(c)];
      if ((bits & wanted) == 0 || (bits & unwanted) != 0) return false;
    }
  }
  return true;
}
static_assert(agreesWithTable(kPlainHostBytes, kHostByte, 0));
static_assert(agreesWithTable(kPlainPathBytes, kPlainPath, kEndsPlainPath));

}  // namespace tallycard::http
