/*
 * Turns the reason a request head was refused into the literal bytes sent back. Control passes
 * through two switches: statusOf() folds the parser's fine-grained causes into fewer statuses, and
 * fixedResponse() picks the prebuilt response for a status. The responses are joined from string
 * literals at compile time, so the returned views stay valid for the whole run and answering
 * allocates nothing.
 */
#include "http/refusal.h"

namespace tallycard::http {

namespace {

// Starts with the CRLF that ends the status line and finishes with the empty line before the body.
// No Content-Length is sent, so the closing of the connection is what marks the body's end.
#define TALLYCARD_ERROR_HEADERS "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
// Works by joining adjacent literals, so each argument must be a string literal. The detail lands
// in both the status line and the body: 400 yields "HTTP/1.1 400 Bad Request: malformed Host
// header", then the headers, then "400 Bad Request: malformed Host header".
#define TALLYCARD_DETAIL_RESPONSE(code, reason, detail) \
  "HTTP/1.1 " code " " reason ": " detail TALLYCARD_ERROR_HEADERS code " " reason ": " detail

constexpr std::string_view kTooLargeResponse =
    "HTTP/1.1 431 Request Header Fields Too Large" TALLYCARD_ERROR_HEADERS
    "431 Request Header Fields Too Large";
constexpr std::string_view kUnsupportedTransferEncodingResponse =
    "HTTP/1.1 501 Not Implemented" TALLYCARD_ERROR_HEADERS "Unsupported transfer encoding";
constexpr std::string_view kUnsupportedVersionResponse =
    TALLYCARD_DETAIL_RESPONSE("505", "HTTP Version Not Supported", "unsupported protocol version");
constexpr std::string_view kMissingHostResponse =
    TALLYCARD_DETAIL_RESPONSE("400", "Bad Request", "missing required Host header");
constexpr std::string_view kMalformedHostResponse =
    TALLYCARD_DETAIL_RESPONSE("400", "Bad Request", "malformed Host header");
constexpr std::string_view kInvalidHeaderNameResponse =
    TALLYCARD_DETAIL_RESPONSE("400", "Bad Request", "invalid header name");
constexpr std::string_view kInvalidHeaderValueResponse =
    TALLYCARD_DETAIL_RESPONSE("400", "Bad Request", "invalid header value");
constexpr std::string_view kMalformedResponse =
    "HTTP/1.1 400 Bad Request" TALLYCARD_ERROR_HEADERS "400 Bad Request";

#undef TALLYCARD_DETAIL_RESPONSE
#undef TALLYCARD_ERROR_HEADERS

}  // namespace

ParseStatus statusOf(RefusalCause cause) {
  switch (cause) {
    case RefusalCause::kNone:
      return ParseStatus::kComplete;
    case RefusalCause::kHeadTooLarge:
      return ParseStatus::kTooLarge;
    case RefusalCause::kMalformedRequestLine:
    case RefusalCause::kBadMethod:
    // A version that does not parse, such as "HTTP/x.1", gets 400 here; a well-formed "HTTP/3.0"
    // can reach kUnsupportedVersion and its 505.
    case RefusalCause::kBadVersion:
    case RefusalCause::kBadTarget:
    case RefusalCause::kFoldedHeaderLine:
    case RefusalCause::kHeaderLineWithoutColon:
    case RefusalCause::kTwoHostHeaders:
    case RefusalCause::kTransferEncodingOnHttp10:
    case RefusalCause::kConflictingContentLengths:
    case RefusalCause::kBadContentLength:
      return ParseStatus::kMalformed;
    case RefusalCause::kInvalidHeaderName:
      return ParseStatus::kInvalidHeaderName;
    case RefusalCause::kInvalidHeaderValue:
      return ParseStatus::kInvalidHeaderValue;
    // readHead() tests for HTTP/1.0 first, so two such headers there get 400 instead of this 501.
    case RefusalCause::kTwoTransferEncodings:
    case RefusalCause::kUnsupportedTransferEncoding:
      return ParseStatus::kUnsupportedTransferEncoding;
    case RefusalCause::kUnsupportedVersion:
      return ParseStatus::kUnsupportedVersion;
    case RefusalCause::kMissingHost:
      return ParseStatus::kMissingHost;
    case RefusalCause::kMalformedHost:
      return ParseStatus::kMalformedHost;
  }
  // Reached only by a value outside the enumerators, which still gets a generic 400.
  return ParseStatus::kMalformed;
}

std::string_view fixedResponse(ParseStatus status) {
  switch (status) {
    // Neither status is a refusal, so an empty view means there is nothing to send.
    case ParseStatus::kComplete:
    case ParseStatus::kIncomplete:
      return {};
    case ParseStatus::kMalformed:
      return kMalformedResponse;
    case ParseStatus::kTooLarge:
      return kTooLargeResponse;
    case ParseStatus::kUnsupportedTransferEncoding:
      return kUnsupportedTransferEncodingResponse;
    case ParseStatus::kUnsupportedVersion:
      return kUnsupportedVersionResponse;
    case ParseStatus::kMissingHost:
      return kMissingHostResponse;
    case ParseStatus::kMalformedHost:
      return kMalformedHostResponse;
    case ParseStatus::kInvalidHeaderName:
      return kInvalidHeaderNameResponse;
    case ParseStatus::kInvalidHeaderValue:
      return kInvalidHeaderValueResponse;
  }
  return {};
}

}  // namespace tallycard::http
