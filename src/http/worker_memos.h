#pragma once
// What one worker keeps across the requests it answers, for speed. The
// worker owns one and lends it to the request streams of its connections;
// nothing in it is shared between threads.

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "http/date.h"
#include "http/header_map.h"
#include "http/last_response.h"
#include "http/request.h"
#include "http/response.h"
#include "reuse/shelf.h"
#include "reuse/spares.h"

namespace tallycard::http {

// Memory for a response that has to wait, for its request's body or to
// stream its own: a response lives for one request, and most connections
// have none.
struct ResponseMemory {
  alignas(Response) std::byte Bytes[sizeof(Response)];
};

struct WorkerMemos {
  DateCache Dates;
  // The last response framed and headed, whose framing and head the next
  // one like it reuses. Empty leaves it out, which changes
  // no byte sent; the fuzz targets compare the two.
  std::optional<LastResponse> LastAnswer{std::in_place};
  // Emptied memory the worker's requests and responses take and give back.
  FieldListSpares FieldLists;
  reuse::Spares<std::vector<HeaderField>> RequestHeaders;  // a batch's at a time
  reuse::Spares<std::unique_ptr<ResponseMemory>, 64> Responses;
  reuse::Shelf Handlers;  // what handlers keep, each its own types
};

}  // namespace tallycard::http
