#pragma once
// Where one HTTP/1.1 response ends in the bytes read from a server: the
// one reader of responses for the tests of every level, the stress runs,
// the load tools and the profile's training run. Pure: callers read the
// socket and scan again until the response is complete.

#include <cstddef>
#include <string>
#include <string_view>

namespace tallycard::testing {

enum class ScanStatus { kComplete, kIncomplete, kMalformed };

// How the body is framed, known once the head is in.
enum class ScannedBody { kNone, kLength, kChunked, kToClose };

struct ResponseScan {
  ScanStatus Status = ScanStatus::kIncomplete;
  int Code = 0;                 // the status code, once the head is in
  std::size_t HeadLength = 0;   // status line, fields and the empty line; 0 until the head is in
  ScannedBody Body = ScannedBody::kNone;
  std::size_t Consumed = 0;     // kComplete: the bytes of head and body
  // kIncomplete: how many bytes there must be before a scan can tell more
  // (the whole body, when its length is known).
  std::size_t Wanted = 0;
};

// Scans the response at the start of `input`; `head` says it answers a
// HEAD request, which gets no body. 1xx, 204 and 304 responses have no
// body; chunks (and trailer lines after the last) come before a length. A
// body framed by neither runs to the close: kIncomplete with kToClose, for
// the caller to read until the server closes. kMalformed for no status
// line, a field without a colon, a length or chunk size that is no number,
// or a chunk not ended by CRLF.
ResponseScan scanResponse(std::string_view input, bool head = false);

// The body of the response `scan` found at the start of `input`, without
// its chunk framing; for kToClose, all of `input` after the head.
std::string bodyOf(std::string_view input, const ResponseScan& scan);

// The value of field `name` (any case) in the head at the start of
// `input` (with or without its empty line), blanks around it trimmed; ""
// when absent.
std::string_view fieldOf(std::string_view input, std::string_view name);

}  // namespace tallycard::testing
