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

// detectContentType that remembers its last answer and the bytes it looked
// at: a thread that answers the same body again and again (the same text,
// the same page) detects its type once. Not shared between threads.
class ContentTypeMemo {
 public:
  std::string_view detect(std::string_view data);

 private:
  char bytes_[kSniffLength];
  std::size_t size_ = 0;
  std::string_view type_;  // empty until the first detection
};

}  // namespace tallycard::http
