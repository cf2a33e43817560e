#pragma once
// Double-quoted text with backslash escapes, as messages show values.

#include <string>
#include <string_view>

namespace tallycard::text {

// Returns `text` in double quotes. `"` and `\` get a backslash; the
// controls with a short form become \a \b \f \n \r \t \v; other bytes below
// 0x20, 0x7f and every byte that is not part of valid UTF-8 become \x and
// two lower-case hex digits; printable characters stay as they are; other
// code points become \u and four, or \U and eight, lower-case hex digits.
std::string quote(std::string_view text);

}  // namespace tallycard::text
