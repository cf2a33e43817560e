#include "http/content_length.h"

#include "text/ascii.h"

namespace tallycard::http {

std::int64_t parseContentLength(std::string_view digits) {
  if (digits.empty() || digits.size() > 19) return -1;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (!text::isDigit(c)) return -1;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  // 19 digits cannot overflow 64 bits; the length must fit in 63.
  if (value > static_cast<std::uint64_t>(INT64_MAX)) return -1;
  return static_cast<std::int64_t>(value);
}

}  // namespace tallycard::http
