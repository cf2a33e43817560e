#pragma once
// The first of four bytes in a text: the search that a lexer's delimiters
// and a pattern's meta characters both need, sixteen bytes a look where
// SSE2 is there (a search for any of a set would scan the set per byte).

#include <cstddef>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tallycard::text {

// The first index at or after `from` whose byte is `a`, `b`, `c` or `d`,
// or text.size() when there is none (also when `from` is past the end).
inline std::size_t findAnyOf4(std::string_view text, std::size_t from, char a, char b, char c,
                              char d) {
  const std::size_t size = text.size();
  const char* const data = text.data();
  if (from >= size) return size;
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi8(a);
  const __m128i vb = _mm_set1_epi8(b);
  const __m128i vc = _mm_set1_epi8(c);
  const __m128i vd = _mm_set1_epi8(d);
  for (; size - from >= 16; from += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + from));
    const __m128i hits =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, va), _mm_cmpeq_epi8(bytes, vb)),
                     _mm_or_si128(_mm_cmpeq_epi8(bytes, vc), _mm_cmpeq_epi8(bytes, vd)));
    if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits))) {
      return from + static_cast<std::size_t>(__builtin_ctz(mask));
    }
  }
#endif
  for (; from < size; ++from) {
    const char byte = data[from];
    if (byte == a || byte == b || byte == c || byte == d) return from;
  }
  return size;
}

}  // namespace tallycard::text
