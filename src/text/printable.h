#pragma once
// Which code points a quoted text may show as they are.

namespace tallycard::text {

// True for letters, marks, numbers, punctuation, symbols and the ASCII
// space; false for controls, format characters, other spaces and
// separators, private use, surrogates, unassigned code points and
// anything past U+10FFFF.
bool isPrintable(char32_t codePoint);

}  // namespace tallycard::text
