#pragma once
// What one worker keeps across the requests it answers, for speed. The
// worker owns one and lends it to the request streams of its connections;
// nothing in it is shared between threads.

#include <optional>

#include "http/date.h"
#include "http/last_response.h"

namespace tallycard::http {

struct WorkerMemos {
  DateCache Dates;
  // The last response framed and headed, whose framing and head the next
  // one like it reuses. Empty leaves it out, which changes
  // no byte sent; the fuzz targets compare the two.
  std::optional<LastResponse> LastAnswer{std::in_place};
};

}  // namespace tallycard::http
