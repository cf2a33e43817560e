#pragma once
// Strict UTF-8 decoding for path checks and pattern matching.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tallycard::embed {

// One decoded character. A byte that starts no well-formed sequence
// (overlong forms, surrogates and values above U+10FFFF included) stands
// alone with CodePoint kInvalidCodePoint, so every string splits into units.
struct Utf8Unit {
  std::int32_t CodePoint = 0;
  std::size_t Width = 1;
};

constexpr std::int32_t kInvalidCodePoint = -1;

// Decodes the unit that starts at text[at]; at must be below text.size().
Utf8Unit decodeUtf8(std::string_view text, std::size_t at);

// True if every unit of `text` is well formed.
bool validUtf8(std::string_view text);

}  // namespace tallycard::embed
