#pragma once
// Why the server refuses a request it cannot read, and the exact bytes it
// answers such a request with.

#include <cstdint>
#include <string_view>

namespace tallycard::http {

// One enumerator per response the server gives itself; each maps to the
// exact bytes of fixedResponse().
enum class ParseStatus {
  kComplete,
  kIncomplete,                    // the head has not ended yet
  kMalformed,                     // 400 Bad Request (generic)
  kTooLarge,                      // 431
  kUnsupportedTransferEncoding,   // 501
  kUnsupportedVersion,            // 505 "unsupported protocol version"
  kMissingHost,                   // 400 "missing required Host header"
  kMalformedHost,                 // 400 "malformed Host header"
  kInvalidHeaderName,             // 400 "invalid header name"
  kInvalidHeaderValue,            // 400 "invalid header value"
};

// Why a request was refused: one enumerator per cause, each answered with
// the fixed response of statusOf(cause).
enum class RefusalCause : std::uint8_t {
  kNone,                       // not refused
  kHeadTooLarge,               // no end within kHeaderLimit bytes
  kMalformedRequestLine,       // not three parts split by single blanks
  kBadMethod,                  // empty, or not a token
  kBadVersion,                 // not "HTTP/" digit "." digit
  kBadTarget,                  // control bytes, bad escapes, bad scheme or authority
  kFoldedHeaderLine,           // a header line that starts with a blank
  kHeaderLineWithoutColon,
  kInvalidHeaderName,
  kInvalidHeaderValue,
  kTwoHostHeaders,
  kTransferEncodingOnHttp10,
  kTwoTransferEncodings,
  kUnsupportedTransferEncoding,  // anything but "chunked"
  kConflictingContentLengths,
  kBadContentLength,
  kUnsupportedVersion,         // a major version other than 1
  kMissingHost,                // HTTP/1.1 without Host
  kMalformedHost,
};

// The response a refusal gets: kMalformed for most causes, the status of
// its own for the rest.
ParseStatus statusOf(RefusalCause cause);

// The complete bytes the server writes for a failure status (status line,
// the two headers, the body); empty for kComplete and kIncomplete.
std::string_view fixedResponse(ParseStatus status);

}  // namespace tallycard::http
