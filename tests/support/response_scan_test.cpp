/*
 * Runs raw HTTP/1.1 answers through scanResponse and checks how much of the input it claims and
 * where it finds the body. The table pairs inputs with a HEAD flag and expects complete,
 * incomplete or malformed; rows that complete are also checked for length and body through bodyOf.
 * The second test takes an answer with no framing fields, whose status stays incomplete although
 * the body so far can be read.
 */
#include "response_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tallycard::testing {
namespace {

TEST(ScanResponse, FramesEachWayTheServerFramesAndStopsAtTheEnd) {
  const struct {
    std::string_view Name;
    std::string_view Input;
    bool Head;
    ScanStatus Want;
    // Counted from the first byte of the head to the end of the framed body: 17 + 19 + 2 bytes of
    // head and 5 of body make 43 in the first row, and the "GET" after them stays outside.
    std::size_t Consumed;
    std::string_view Body;
  } kCases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloGET", false, ScanStatus::kComplete, 43,
       "hello"},
      {"length, body short", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhell", false,
       ScanStatus::kIncomplete, 0, ""},
      {"chunks and a trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2;x\r\nde\r\n0\r\nT: 1\r\n\r\nX", false, ScanStatus::kComplete, 75, "abcde"},
      {"chunks before a length",
       "HTTP/1.1 200 OK\r\ncontent-length: 1\r\ntransfer-encoding: CHUNKED\r\n\r\n1\r\na\r\n0\r\n\r\n", false,
       ScanStatus::kComplete, 77, "a"},
      {"last chunk missing", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", false,
       ScanStatus::kIncomplete, 0, ""},
      {"chunk not ended by CRLF", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcd\r\n", false,
       ScanStatus::kMalformed, 0, ""},
      {"head request", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", true, ScanStatus::kComplete, 38, ""},
      {"304", "HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\n", false, ScanStatus::kComplete, 48, ""},
      {"interim", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n", false, ScanStatus::kComplete, 25, ""},
      {"no head end yet", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", false, ScanStatus::kIncomplete, 0, ""},
      {"not a status line", "HTTX/1.1 200 OK\r\n\r\n", false, ScanStatus::kMalformed, 0, ""},
      {"field without colon", "HTTP/1.1 200 OK\r\nBroken\r\n\r\n", false, ScanStatus::kMalformed, 0, ""},
      {"length no number", "HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\n", false, ScanStatus::kMalformed, 0,
       ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Name);
    const ResponseScan scan = scanResponse(c.Input, c.Head);
    EXPECT_EQ(scan.Status, c.Want);
    // The zeros and empty bodies in the other rows are placeholders and are not compared.
    if (c.Want != ScanStatus::kComplete) continue;
    EXPECT_EQ(scan.Consumed, c.Consumed);
    EXPECT_EQ(bodyOf(c.Input, scan), c.Body);
  }
}

TEST(ScanResponse, AnUnframedBodyRunsToTheClose) {
  const std::string_view input = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nall of it";
  const ResponseScan scan = scanResponse(input);
  // With neither a length nor chunks only the close ends the body, so the bytes alone cannot show
  // it is whole; the caller goes by kToClose.
  EXPECT_EQ(scan.Status, ScanStatus::kIncomplete);
  EXPECT_EQ(scan.Body, ScannedBody::kToClose);
  EXPECT_EQ(scan.Code, 200);
  EXPECT_EQ(bodyOf(input, scan), "all of it");
  // The name matches in any case, and an absent field reads as empty.
  EXPECT_EQ(fieldOf(input, "connection"), "close");
  EXPECT_EQ(fieldOf(input, "Content-Length"), "");
}

}  // namespace
}  // namespace tallycard::testing
