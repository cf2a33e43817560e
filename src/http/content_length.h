#pragma once
// The grammar of a Content-Length value, one for requests and responses.

#include <cstdint>
#include <string_view>

namespace tallycard::http {

// The length `digits` gives: one to 19 decimal digits, at most 2^63 - 1;
// -1 for anything else (a sign, blanks, a list).
std::int64_t parseContentLength(std::string_view digits);

}  // namespace tallycard::http
