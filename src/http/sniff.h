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

// What detection found, and what it rests on.
struct Detection {
  std::string_view Type;
  // Where a start of the data alone decided the type (markup): that
  // start's length, and any data that begins with those bytes is
  // detected the same. 0 where the type rests on every byte looked at
  // and on their number.
  std::size_t DecidingStart = 0;
};

// detectContentType(data), with the bytes that decided it.
Detection detectContent(std::string_view data);

}  // namespace tallycard::http
