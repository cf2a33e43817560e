#pragma once
// Byte scans that look at many bytes at once: eight as one word on every
// target, sixteen at a look with SSE2 where the target has it. Every SSE2
// scan has a scalar twin in `scalar` with the same answer, built on every
// target and tested against it; `scans` names the set a build uses (the
// scalar one where SSE2 is missing, or with TALLYCARD_SCALAR_SCANS).
//
// A look at sixteen bytes reads all sixteen: callers make sure they lie
// inside their buffer.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tallycard::text {

// Eight bytes as one word, to test or compare at once.
inline std::uint64_t loadWord(const char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// The same for four bytes.
inline std::uint32_t loadQuad(const char* bytes) {
  std::uint32_t quad;
  std::memcpy(&quad, bytes, sizeof quad);
  return quad;
}

// The bytes of `word` below `limit` or equal to DEL, as their high bits.
// Borrows make bytes above the lowest one unreliable, so only the lowest
// flagged byte is certain.
inline std::uint64_t lowBytesOrDelete(std::uint64_t word, std::uint8_t limit) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  const std::uint64_t below = (word - kOnes * limit) & ~word & kHighBits;
  const std::uint64_t delete7f = word ^ (kOnes * 0x7f);
  return below | ((delete7f - kOnes) & ~delete7f & kHighBits);
}

// The first of a word's bytes that lowBytesOrDelete() flags, as an offset.
inline std::size_t lowestFlagged(std::uint64_t flags) {
  return static_cast<std::size_t>(std::countr_zero(flags)) / 8;
}

// The first byte in [from, end) below `limit` or equal to DEL, or `end`.
// Eight bytes at a time.
inline const char* findBelowOrDelete(const char* from, const char* end, std::uint8_t limit) {
  const char* at = from;
  for (; end - at >= 8; at += 8) {
    if (const std::uint64_t flags = lowBytesOrDelete(loadWord(at), limit)) {
      return at + lowestFlagged(flags);
    }
  }
  while (at != end && static_cast<unsigned char>(*at) >= limit && *at != 0x7f) ++at;
  return at;
}

// Bytes from `Low` to `High`, both ASCII.
struct ByteRange {
  char Low;
  char High;
};

using ByteRanges = ByteRange[3];

namespace scalar {

// Which of the sixteen bytes at `at` lie in none of the ranges, a bit
// each, the first byte's lowest; bytes of 128 and above lie in none.
inline unsigned outsideRanges(const char* at, const ByteRanges& ranges) {
  unsigned outside = 0;
  for (unsigned i = 0; i < 16; ++i) {
    const char byte = at[i];
    const auto within = [byte](ByteRange range) { return byte >= range.Low && byte <= range.High; };
    if (!within(ranges[0]) && !within(ranges[1]) && !within(ranges[2])) outside |= 1u << i;
  }
  return outside;
}

// Whether any of the sixteen bytes at `at` is at most `limit`, all taken
// as unsigned.
inline bool anyAtMost(const char* at, unsigned char limit) {
  for (unsigned i = 0; i < 16; ++i) {
    if (static_cast<unsigned char>(at[i]) <= limit) return true;
  }
  return false;
}

// The first index at or after `from` whose byte is `a`, `b`, `c` or `d`,
// or text.size() when there is none (also when `from` is past the end).
inline std::size_t findAnyOf4(std::string_view text, std::size_t from, char a, char b, char c,
                              char d) {
  for (; from < text.size(); ++from) {
    const char byte = text[from];
    if (byte == a || byte == b || byte == c || byte == d) return from;
  }
  return text.size();
}

}  // namespace scalar

#if defined(__SSE2__)
namespace sse2 {

inline unsigned outsideRanges(const char* at, const ByteRanges& ranges) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  // Compared as signed bytes, those of 128 and above are below every range.
  const auto within = [bytes](ByteRange range) {
    return _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8(static_cast<char>(range.Low - 1))),
                         _mm_cmplt_epi8(bytes, _mm_set1_epi8(static_cast<char>(range.High + 1))));
  };
  const __m128i inside =
      _mm_or_si128(_mm_or_si128(within(ranges[0]), within(ranges[1])), within(ranges[2]));
  return ~static_cast<unsigned>(_mm_movemask_epi8(inside)) & 0xffffu;
}

inline bool anyAtMost(const char* at, unsigned char limit) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const __m128i highest = _mm_set1_epi8(static_cast<char>(limit));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(bytes, highest), bytes)) != 0;
}

inline std::size_t findAnyOf4(std::string_view text, std::size_t from, char a, char b, char c,
                              char d) {
  const std::size_t size = text.size();
  const char* const data = text.data();
  if (from >= size) return size;
  const __m128i va = _mm_set1_epi8(a);
  const __m128i vb = _mm_set1_epi8(b);
  const __m128i vc = _mm_set1_epi8(c);
  const __m128i vd = _mm_set1_epi8(d);
  auto hitsAt = [&](std::size_t at) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    const __m128i hits =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, va), _mm_cmpeq_epi8(bytes, vb)),
                     _mm_or_si128(_mm_cmpeq_epi8(bytes, vc), _mm_cmpeq_epi8(bytes, vd)));
    return static_cast<unsigned>(_mm_movemask_epi8(hits));
  };
  for (; size - from >= 16; from += 16) {
    if (const unsigned mask = hitsAt(from)) {
      return from + static_cast<std::size_t>(std::countr_zero(mask));
    }
  }
  if (from == size) return size;
  // The rest of a text of sixteen bytes or more is its last sixteen, less
  // the marks of those before `from`: one look instead of a byte at a time.
  if (size < 16) return scalar::findAnyOf4(text, from, a, b, c, d);
  const std::size_t last = size - 16;
  if (const unsigned mask = hitsAt(last) >> (from - last)) {
    return from + static_cast<std::size_t>(std::countr_zero(mask));
  }
  return size;
}

}  // namespace sse2
#endif

#if defined(__SSE2__) && !defined(TALLYCARD_SCALAR_SCANS)
namespace scans = sse2;
#else
namespace scans = scalar;
#endif

// The search a lexer's delimiters and a pattern's meta characters both
// need (a search for any of a set would scan the set per byte).
using scans::findAnyOf4;

}  // namespace tallycard::text
