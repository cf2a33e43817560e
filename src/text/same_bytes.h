#pragma once
// Whether two runs of bytes are the same, for the short runs compared on
// every request (a path, a Date text, the start of a body): a few word
// compares in place of a library call. Never reads outside either run.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tallycard::text {

namespace detail {

template <typename Word>
Word wordAt(const char* bytes, std::size_t at) {
  Word value;
  std::memcpy(&value, bytes + at, sizeof value);
  return value;
}

// Two words of `Word`, the second ending where the run ends: for a run of
// one to two words' length they cover it, overlapping where it is shorter.
template <typename Word>
bool sameByTwoWords(const char* a, const char* b, std::size_t size) {
  const std::size_t tail = size - sizeof(Word);
  return ((wordAt<Word>(a, 0) ^ wordAt<Word>(b, 0)) | (wordAt<Word>(a, tail) ^ wordAt<Word>(b, tail))) == 0;
}

}  // namespace detail

inline bool sameBytes(const char* a, const char* b, std::size_t size) {
  using detail::sameByTwoWords;
  if (size >= 8 && size <= 16) return sameByTwoWords<std::uint64_t>(a, b, size);
  if (size > 16 && size <= 32) {
    // The first two words and the last two, which overlap them where the
    // run is shorter than four.
    return sameByTwoWords<std::uint64_t>(a, b, 16) & sameByTwoWords<std::uint64_t>(a + size - 16, b + size - 16, 16);
  }
  if (size >= 4 && size < 8) return sameByTwoWords<std::uint32_t>(a, b, size);
  return size == 0 || std::memcmp(a, b, size) == 0;
}

inline bool sameBytes(std::string_view a, std::string_view b) {
  return a.size() == b.size() && sameBytes(a.data(), b.data(), a.size());
}

}  // namespace tallycard::text
