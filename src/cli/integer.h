#pragma once
// Signed 64-bit integers as a command line writes them.

#include <cstdint>
#include <string_view>

namespace tallycard::cli {

enum class IntegerStatus { kOk, kSyntax, kRange };

struct IntegerResult {
  IntegerStatus Status;
  std::int64_t Value = 0;  // set when Status == kOk
};

// Reads an optional "+" or "-", then digits in the base that a prefix
// names: "0x"/"0X" 16, "0o"/"0O" 8, "0b"/"0B" 2, a leading "0" before more
// digits 8, else 10. A prefix counts only when something follows it. Single
// underscores may separate digits or follow a prefix. Malformed text, the
// empty text included, is kSyntax; a well-formed number outside the signed
// 64-bit range is kRange.
IntegerResult parseInteger(std::string_view text);

}  // namespace tallycard::cli
