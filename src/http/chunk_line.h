#pragma once
// A chunk-size line of a chunked body: the length in hex, then CRLF.

#include <charconv>
#include <cstddef>

namespace tallycard::http {

// The longest chunk-size line.
constexpr std::size_t kMaxChunkLine = 2 * sizeof(std::size_t) + 2;

constexpr std::size_t hexDigits(std::size_t value) { return value < 16 ? 1 : 1 + hexDigits(value / 16); }

// The length of the line for a chunk of `length` bytes.
constexpr std::size_t chunkLineLength(std::size_t length) { return hexDigits(length) + 2; }

// Writes the line for a chunk of `length` bytes to `out`, which has room
// for kMaxChunkLine; returns its length.
inline std::size_t writeChunkLine(char* out, std::size_t length) {
  char* end = std::to_chars(out, out + kMaxChunkLine - 2, length, 16).ptr;
  *end++ = '\r';
  *end++ = '\n';
  return static_cast<std::size_t>(end - out);
}

}  // namespace tallycard::http
