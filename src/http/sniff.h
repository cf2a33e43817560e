#pragma once

#include <cstddef>
#include <string_view>

namespace tallycard::http {

// How much of a body content detection looks at.
constexpr std::size_t kSniffLength = 512;

// Content detection for a body without a declared type: looks at no more
// than the first kSniffLength bytes of `data` and returns a MIME type such
// as "text/html; charset=utf-8" or "application/octet-stream".
std::string_view detectContentType(std::string_view data);

}  // namespace tallycard::http
