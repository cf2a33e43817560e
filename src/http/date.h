#pragma once
// The "Date" header text of every response, in the HTTP date format
// (IMF-fixdate, always GMT), e.g. "Sun, 20 Dec 2026 05:42:04 GMT".

#include <cstddef>
#include <ctime>
#include <string_view>

namespace tallycard::http {

constexpr std::size_t kHttpDateLength = 29;

// Seconds since the epoch: where responses take their Date from.
using Clock = std::time_t (*)();

// Writes the 29 characters for `when` (seconds since the epoch) to `out`.
void formatHttpDate(std::time_t when, char (&out)[kHttpDateLength]);

// Responses on one thread reuse one text per second. Not shared between
// threads: each worker owns one.
class DateCache {
 public:
  // The text for `now`; the view stays valid until the next call.
  std::string_view text(std::time_t now);
  // The text of the last call above: the same bytes, rewritten in place.
  std::string_view text() const { return {text_, kHttpDateLength}; }

 private:
  std::time_t second_ = -1;
  char text_[kHttpDateLength] = {};
};

}  // namespace tallycard::http
