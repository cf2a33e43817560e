#include "cli/integer.h"

#include "text/ascii.h"

#include <limits>

namespace tallycard::cli {
namespace {

// The value of digit `c` in `base`, or -1 when it is none.
int digitValue(char c, int base) {
  int value = -1;
  if (c >= '0' && c <= '9') value = c - '0';
  else if (c >= 'a' && c <= 'z') value = c - 'a' + 10;
  else if (c >= 'A' && c <= 'Z') value = c - 'A' + 10;
  return value < base ? value : -1;
}

using text::toLower;

}  // namespace

IntegerResult parseInteger(std::string_view text) {
  constexpr IntegerResult kSyntaxError{IntegerStatus::kSyntax};
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return kSyntaxError;

  int base = 10;
  // A prefix or a leading zero stands for a digit, so an underscore may follow it.
  bool afterDigit = false;
  if (text.size() >= 3 && text[0] == '0' && (toLower(text[1]) == 'x' || toLower(text[1]) == 'o' || toLower(text[1]) == 'b')) {
    base = toLower(text[1]) == 'x' ? 16 : toLower(text[1]) == 'o' ? 8 : 2;
    text.remove_prefix(2);
    afterDigit = true;
  } else if (text[0] == '0') {
    base = 8;
    text.remove_prefix(1);
    afterDigit = true;
  }

  // Syntax first, so that malformed text never reads as out of range.
  for (const char c : text) {
    if (c == '_') {
      if (!afterDigit) return kSyntaxError;
      afterDigit = false;
      continue;
    }
    if (digitValue(c, base) < 0) return kSyntaxError;
    afterDigit = true;
  }
  if (!afterDigit) return kSyntaxError;

  constexpr std::uint64_t kMaxMagnitude = std::uint64_t{1} << 63;  // of the most negative value
  std::uint64_t magnitude = 0;
  bool overflow = false;
  for (const char c : text) {
    if (c == '_') continue;
    const auto d = static_cast<std::uint64_t>(digitValue(c, base));
    if (magnitude > (kMaxMagnitude - d) / static_cast<std::uint64_t>(base)) {
      overflow = true;
      break;
    }
    magnitude = magnitude * static_cast<std::uint64_t>(base) + d;
  }
  if (overflow || magnitude > (negative ? kMaxMagnitude : kMaxMagnitude - 1)) {
    return IntegerResult{IntegerStatus::kRange};
  }
  const std::int64_t value = negative ? static_cast<std::int64_t>(0 - magnitude)
                                      : static_cast<std::int64_t>(magnitude);
  return IntegerResult{IntegerStatus::kOk, value};
}

}  // namespace tallycard::cli
