#pragma once
// Small character helpers shared by the template parser and the escapers.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tallycard::tmpl {

// The first `ch` in `text` at or after `from` (at most the size), or npos.
// Inline and sixteen bytes at a time: the HTML scan looks for the next "<"
// or quote dozens of times per page, mostly a few dozen bytes
// ahead, where a library call costs more than the search.
inline std::size_t findByte(std::string_view text, std::size_t from, char ch) {
  const std::size_t size = text.size();
#if defined(__SSE2__)
  if (size >= 16) {
    const char* data = text.data();
    const __m128i wanted = _mm_set1_epi8(ch);
    auto matches = [&](std::size_t at) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
      return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted)));
    };
    for (; size - from >= 16; from += 16) {
      if (const unsigned mask = matches(from)) return from + static_cast<std::size_t>(__builtin_ctz(mask));
    }
    if (from == size) return std::string_view::npos;
    // The rest: the last sixteen bytes, without those before `from`.
    const std::size_t last = size - 16;
    if (const unsigned mask = matches(last) >> (from - last)) {
      return from + static_cast<std::size_t>(__builtin_ctz(mask));
    }
    return std::string_view::npos;
  }
#endif
  for (; from < size; ++from) {
    if (text[from] == ch) return from;
  }
  return std::string_view::npos;
}

// Appends `cp` in UTF-8; a surrogate or a value above U+10FFFF becomes
// U+FFFD.
void appendUtf8(std::uint32_t cp, std::string& out);

}  // namespace tallycard::tmpl
