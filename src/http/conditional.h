#pragma once
// The conditional request headers, for files that have no entity tag and
// no modification time: only "*" and malformed lists can decide anything,
// and the date conditions never do.

#include <string_view>

#include "http/request.h"
#include "http/response.h"

namespace tallycard::http {

enum class Precondition {
  kProceed,      // serve the file
  kNotModified,  // If-None-Match matched on GET or HEAD: 304
  kFailed,       // If-Match failed, or If-None-Match matched on another method: 412
};

struct PreconditionResult {
  Precondition Outcome = Precondition::kProceed;
  // The Range header to apply: "" when absent, or when an If-Range on GET
  // or HEAD makes it void.
  std::string_view Range;
};

// Evaluates If-Match, If-Unmodified-Since, If-None-Match,
// If-Modified-Since and If-Range, in that order.
PreconditionResult checkPreconditions(const Request& request);

// The 304 response: drops the headers that describe a body, writes the status.
void writeNotModified(ResponseWriter& response);

}  // namespace tallycard::http
