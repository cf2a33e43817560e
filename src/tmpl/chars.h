#pragma once
// Small character helpers shared by the template parser and the escapers.

#include <cstdint>
#include <string>

namespace tallycard::tmpl {

// The value of one hexadecimal digit, or -1.
int hexValue(char c);

// Appends `cp` in UTF-8; a surrogate or a value above U+10FFFF becomes
// U+FFFD.
void appendUtf8(std::uint32_t cp, std::string& out);

}  // namespace tallycard::tmpl
