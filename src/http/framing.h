#pragma once
// How a response is framed: from the request, the status and the fields a
// handler set, whether the body gets a length, chunks or the end of the
// connection, which framing fields the head drops or adds, and whether
// the connection closes after it. A pure decision: the writer applies it.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tallycard::http {

// 1xx, 204 and 304 responses have no body.
bool bodyAllowedForStatus(int status);

// The fields a handler set that framing reads: first values, "" for none.
struct FramingFields {
  std::string_view TransferEncoding;
  std::string_view Connection;
  bool HasContentLength = false;
  bool HasConnection = false;
  bool HasContentType = false;
  bool HasContentEncoding = false;  // a non-empty one
  bool HasDate = false;
};

// What a response needs to know of the request it answers: framing reads
// it, and the reuse of the last response keys on it.
struct RequestFacts {
  bool Head = false;                // HEAD: headers only, body bytes counted then dropped
  bool Http11 = true;               // the request is HTTP/1.1 or later
  bool WantsClose = false;          // asked to close, or framing that must not be reused
  bool Wants10KeepAlive = false;    // HTTP/1.0 with "Connection: keep-alive"
  bool UnreadContinueBody = false;  // "Expect: 100-continue" and a body nobody read
  bool BodyTooLarge = false;        // more body left than the server will skip
};

struct FramingInput {
  int Status = 200;
  RequestFacts Request;
  // The response so far.
  bool HandlerDone = false;         // the whole body is in the buffer
  std::size_t BufferedLength = 0;   // body bytes in the buffer
  std::int64_t DeclaredLength = -1;  // a valid Content-Length the handler set
  bool CloseAfter = false;          // already known to close
  bool HasBodyBytes = false;        // bytes to detect a type from
  FramingFields Fields;
};

struct Framing {
  std::int64_t ContentLength = -1;  // declared or computed; -1 when unknown
  bool AddLength = false;           // the head adds the computed Content-Length
  bool Chunked = false;
  bool CloseAfter = false;
  bool DetectType = false;          // the head adds a Content-Type detected from the body
  bool AddDate = false;
  bool LengthBesideCoding = false;  // a length beside a transfer coding: dropped, and logged
  std::string_view Connection;      // the Connection field the head adds, or ""
  bool DropContentType = false;
  bool DropContentLength = false;
  bool DropTransferEncoding = false;
  bool DropConnection = false;
};

Framing decideFraming(const FramingInput& in);

}  // namespace tallycard::http
