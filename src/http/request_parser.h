#pragma once
// Reading a request head from bytes. A pure function of its input: no I/O,
// no sockets, so it builds fast and fuzzes alone.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/refusal.h"
#include "http/request.h"

namespace tallycard::http {

// Request line and header block may take this much, plus the read slack.
constexpr std::size_t kMaxHeaderBytes = 1 << 20;
constexpr std::size_t kHeaderReadSlack = 4096;
constexpr std::size_t kHeaderLimit = kMaxHeaderBytes + kHeaderReadSlack;

enum class BodyKind { kNone, kLength, kChunked };

struct BodyFraming {
  BodyKind Kind = BodyKind::kNone;
  std::uint64_t Length = 0;  // for kLength
};

// A new field goes into parseRequest()'s reset of a reused result too.
struct ParseResult {
  ParseStatus Status = ParseStatus::kIncomplete;
  RefusalCause Cause = RefusalCause::kNone;  // why, when Status is a refusal
  std::size_t Consumed = 0;  // bytes of the head, its final empty line included
  Request Parsed;            // set when Status == kComplete; views into the input
  BodyFraming Body;
  bool WantsClose = false;         // "Connection: close", or HTTP/1.0 without keep-alive
  bool Wants10KeepAlive = false;   // HTTP/1.0 with "Connection: keep-alive"
  bool ExpectsContinue = false;    // "Expect: 100-continue" on HTTP/1.1
  bool CloseAfter = false;         // framing that must not be reused (e.g. both CL and TE)
};

// Parses the head at the start of `input`. kIncomplete until the empty line
// that ends it arrives (kTooLarge once more than kHeaderLimit bytes came
// without it); otherwise the request or the failure to answer.
ParseResult parseRequest(std::string_view input);

// The same into `result`, every field of it set afresh but for the room of
// its header list and path: a caller that parses request after request
// into one result allocates neither anew.
void parseRequest(std::string_view input, ParseResult& result);

// Whether `head`, a request's head so far, may hold its end: an empty line
// after a line end. The search starts at `scanFrom` and leaves there where
// the next one resumes, so that a head arriving a byte at a time is not
// searched anew each time; 0 starts a new head.
bool mayHoldHeadEnd(std::string_view head, std::size_t& scanFrom);

}  // namespace tallycard::http
