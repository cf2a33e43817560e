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

// Where the search for the end of a head that has not ended stopped. A
// parse hands it out, and the parse of the same head with more bytes takes
// it back, so that a head arriving a byte at a time is neither searched
// nor parsed anew each time. A default one starts a new head.
struct HeadResume {
  // Where the search for the end goes on: a head is refused long before
  // 4 GiB (kHeaderLimit), and every connection keeps one of these.
  std::uint32_t ScanFrom = 0;
  bool Waiting = false;  // the head has been looked at and has not ended
};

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
  // Waiting when the head has not ended: kIncomplete, or a refusal of its
  // lines so far, which the server answers once the head has ended. Hand
  // it to the next parse of this head.
  HeadResume Resume;
};

// Parses the head at the start of `input`. kIncomplete until the empty line
// that ends it arrives (kTooLarge once more than kHeaderLimit bytes came
// without it); otherwise the request or the failure to answer.
ParseResult parseRequest(std::string_view input);

// The same into `result`, every field of it set afresh but for the room of
// its header list and path: a caller that parses request after request
// into one result allocates neither anew. `resume` is the Resume of the
// last parse of this head, a default one for a new head: while the bytes
// since then cannot hold its end, the result is kIncomplete at the cost
// of a search of those bytes alone.
void parseRequest(std::string_view input, ParseResult& result, HeadResume resume = {});

// parseRequest() by the general rules alone: no line and no target read
// the short way. The same result on every input; kept callable so that
// the fuzz target and the tests compare the two.
ParseResult parseRequestGeneral(std::string_view input);

}  // namespace tallycard::http
