#pragma once
// Small character helpers shared by the template parser and the escapers,
// and the byte scans of the HTML context scan. Every SSE2 scan has a
// scalar twin in `scalar` with the same answer, built on every target and
// tested against it; the plain names are the set a build uses.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tallycard::tmpl {

// HTML white space: space, tab, line feed, form feed, carriage return.
constexpr bool isHtmlSpace(char c) {
  constexpr std::uint64_t kSpaces = (1ull << ' ') | (1ull << '\t') | (1ull << '\n') |
                                    (1ull << '\f') | (1ull << '\r');
  const auto byte = static_cast<unsigned char>(c);
  return byte <= ' ' && ((kSpaces >> byte) & 1) != 0;
}

// Whether `text` is `lowerLetters` in any letter case, where
// `lowerLetters` holds lower-case ASCII letters alone (an element's name).
// Setting bit 0x20 makes a byte such a letter only when it was that
// letter in either case, so the bytes compare with it set, two words of
// the run at a time (overlapping where the run is shorter): an element's
// name is compared on every page, a byte loop with a case fold per byte
// costs some dozens of instructions.
inline bool equalsLowerLetters(std::string_view text, std::string_view lowerLetters) {
  const std::size_t size = text.size();
  if (size != lowerLetters.size()) return false;
  const char* const a = text.data();
  const char* const b = lowerLetters.data();
  auto sameByTwoWords = [&](auto word) {
    using Word = decltype(word);
    constexpr auto kFold = static_cast<Word>(0x2020202020202020ull);
    Word a0, a1, b0, b1;
    std::memcpy(&a0, a, sizeof(Word));
    std::memcpy(&a1, a + size - sizeof(Word), sizeof(Word));
    std::memcpy(&b0, b, sizeof(Word));
    std::memcpy(&b1, b + size - sizeof(Word), sizeof(Word));
    return (((a0 | kFold) ^ b0) | ((a1 | kFold) ^ b1)) == 0;
  };
  if (size >= 8 && size <= 16) return sameByTwoWords(std::uint64_t{});
  if (size >= 4 && size < 8) return sameByTwoWords(std::uint32_t{});
  for (std::size_t k = 0; k < size; ++k) {
    if (static_cast<char>(a[k] | 0x20) != b[k]) return false;
  }
  return true;
}

namespace scalar {

// The first `ch` in `text` at or after `from` (at most the size), or the
// size when there is none: where the run without it ends.
inline std::size_t findByte(std::string_view text, std::size_t from, char ch) {
  for (; from < text.size(); ++from) {
    if (text[from] == ch) return from;
  }
  return text.size();
}

// The same, for a text of sixteen bytes or more.
inline std::size_t findByteInLong(std::string_view text, std::size_t from, char ch) {
  return findByte(text, from, ch);
}

// Which of the sixteen bytes of `text` from `at` (at most the size) can
// end a name in a tag, a bit each, the first byte's lowest: HTML white
// space, the other bytes up to the space, "/", "=" and ">"; and, as they
// come at one test with those, "<", "?" and the bytes from 0x80, which
// names of the fast reading never hold: what they end, it declines. Where
// the text ends within them, none past its end is marked.
inline unsigned tagMarks(std::string_view text, std::size_t at) {
  const std::size_t count = text.size() - at < 16 ? text.size() - at : 16;
  unsigned marks = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const auto byte = static_cast<unsigned char>(text[at + k]);
    if (byte <= ' ' || byte >= 0x80 || byte == '/' || (byte >= '<' && byte <= '?')) {
      marks |= 1u << k;
    }
  }
  return marks;
}

}  // namespace scalar

#if defined(__SSE2__)
namespace sse2 {

inline __m128i load16(const char* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// Sixteen bytes at a time: the HTML scan looks for the next "<" or quote
// dozens of times per page, mostly a few dozen bytes ahead, where a library
// call costs more than the search. The rest after whole blocks is the last
// sixteen bytes, without those before `from`, so no look reads past the
// text. findByteInLong takes a text of sixteen bytes or more, which its
// caller has checked once for many searches; findByte takes any text, the
// scalar twin below sixteen bytes.
[[gnu::always_inline]] inline std::size_t findByteInLong(std::string_view text,
                                                         std::size_t from, char ch) {
  const std::size_t size = text.size();
  const char* const data = text.data();
  const __m128i wanted = _mm_set1_epi8(ch);
  auto matches = [&](std::size_t at) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(load16(data + at), wanted)));
  };
  const std::size_t last = size - 16;
  for (; from <= last; from += 16) {
    if (const unsigned mask = matches(from)) {
      return from + static_cast<std::size_t>(std::countr_zero(mask));
    }
  }
  if (from == size) return size;
  if (const unsigned mask = matches(last) >> (from - last)) {
    return from + static_cast<std::size_t>(std::countr_zero(mask));
  }
  return size;
}

[[gnu::always_inline]] inline std::size_t findByte(std::string_view text, std::size_t from,
                                                   char ch) {
  if (text.size() < 16) return scalar::findByte(text, from, ch);
  return findByteInLong(text, from, ch);
}

// Sixteen bytes at one look. A look that the text's end cuts short takes
// the text's last sixteen bytes and drops the marks of those before `at`,
// as findByte does: tags end near a text's end wherever an action follows
// them. Below sixteen bytes, the scalar twin.
[[gnu::always_inline]] inline unsigned tagMarks(std::string_view text, std::size_t at) {
  auto marks = [&](std::size_t from) {
    const __m128i bytes = load16(text.data() + from);
    // Less "!", with signed saturation, the bytes up to the space and
    // those from 0x80 are the ones that come out negative, and the mask
    // takes each byte's sign. "<" to "?" are the four bytes that are "<"
    // once their low two bits are dropped.
    const __m128i low = _mm_subs_epi8(bytes, _mm_set1_epi8('!'));
    const __m128i slash = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('/'));
    const __m128i ends =
        _mm_cmpeq_epi8(_mm_and_si128(bytes, _mm_set1_epi8(static_cast<char>(0xFC))),
                       _mm_set1_epi8('<'));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(low, slash), ends)));
  };
  const std::size_t size = text.size();
  if (size - at >= 16) return marks(at);
  if (size < 16) return scalar::tagMarks(text, at);
  return marks(size - 16) >> (at + 16 - size);
}

}  // namespace sse2
#endif

#if defined(__SSE2__) && !defined(TALLYCARD_SCALAR_SCANS)
namespace scans = sse2;
#else
namespace scans = scalar;
#endif

using scans::findByte;
using scans::findByteInLong;
using scans::tagMarks;

// Appends `cp` in UTF-8; a surrogate or a value above U+10FFFF becomes
// U+FFFD.
void appendUtf8(std::uint32_t cp, std::string& out);

}  // namespace tallycard::tmpl
