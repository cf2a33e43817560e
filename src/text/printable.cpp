#include "text/printable.h"

#include <algorithm>
#include <iterator>

namespace tallycard::text {
namespace {

struct Range {
  char32_t First;
  char32_t Last;
};

constexpr Range kNotPrintable[] = {
#include "text/printable_ranges.inc"
};

}  // namespace

bool isPrintable(char32_t codePoint) {
  if (codePoint > 0x10FFFF) return false;
  // The first range that ends at or after the code point is the only one
  // that can hold it.
  const Range* it = std::lower_bound(std::begin(kNotPrintable), std::end(kNotPrintable), codePoint,
                                     [](const Range& r, char32_t cp) { return r.Last < cp; });
  return it == std::end(kNotPrintable) || codePoint < it->First;
}

}  // namespace tallycard::text
