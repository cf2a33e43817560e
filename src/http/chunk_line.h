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

// The longest chunk whose line has at most three digits, as every chunk
// of one response buffer has.
constexpr std::size_t kShortChunkMost = 0xFFF;
constexpr std::size_t kShortChunkRoom = chunkLineLength(kShortChunkMost);

// writeChunkLine's bytes for a chunk of at most kShortChunkMost bytes,
// written so that they end at `end`: the line goes straight into the
// room before its chunk, with no copy and no loop over its digits. Writes
// all kShortChunkRoom bytes before `end`, digits that a shorter line does
// not take left unsent before it; returns the line's length.
inline std::size_t writeShortChunkLineBefore(char* end, std::size_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  end[-5] = kDigits[(length >> 8) & 15];
  end[-4] = kDigits[(length >> 4) & 15];
  end[-3] = kDigits[length & 15];
  end[-2] = '\r';
  end[-1] = '\n';
  return 3 + (length > 0xF) + (length > 0xFF);
}

}  // namespace tallycard::http
