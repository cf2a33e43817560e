// Request framing over real sockets, through the router: each case sends a
// request whose body hides a third request ("/smuggled"), then a pipelined
// "/second" that asks to close. The whole transcript is spelled out, so a
// body read two ways (the hidden request answered, "/second" answered
// twice or inside a body) shows as a difference.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "http/handler.h"
#include "test_server.h"

namespace tallycard {
namespace {

using testing::Route;
using testing::TestServer;
using namespace std::string_literals;

// Answers with the request's method and path.
void echo(http::ResponseWriter& response, const http::Request& request) {
  // The body is never touched here, so finding where it ends, and where the next request starts,
  // is left to the server alone.
  response.write(std::string(request.Method) + " " + request.Path);
}

// Expected bytes of a 200 answer on a connection that stays open. The length is counted from the
// body, so "POST /first" gives 11 and "GET /first" gives 10. The date is a literal and the
// comparison covers whole transcripts, so the order of the fields counts too.
std::string ok(std::string_view method, std::string_view path) {
  const std::string body = std::string(method) + " " + std::string(path);
  return "HTTP/1.1 200 OK\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body;
}

// The same, as the last answer on a connection that asked to close.
std::string okClosing(std::string_view method, std::string_view path) {
  const std::string body = std::string(method) + " " + std::string(path);
  return "HTTP/1.1 200 OK\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\nContent-Length: " +
         std::to_string(body.size()) +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" + body;
}

// An answer from before any handler runs. The detail goes into the status line as well as the
// body: "400 Bad Request" with "invalid header name" starts "HTTP/1.1 400 Bad Request: invalid
// header name". There is no Content-Length, so the closing of the connection ends the body.
std::string refused(std::string_view status, std::string_view detail) {
  const std::string body = std::string(status) + (detail.empty() ? "" : ": ") + std::string(detail);
  return "HTTP/1.1 " + body + "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" + body;
}

// The same bytes as refused("400 Bad Request", "") would give.
const std::string kBadRequest =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
    "400 Bad Request";
// Here the body differs from the status line, so refused() cannot build it.
const std::string kUnsupportedCoding =
    "HTTP/1.1 501 Not Implemented\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
    "Unsupported transfer encoding";

// 35 bytes: a whole request, hidden in a body.
constexpr std::string_view kHidden = "GET /smuggled HTTP/1.1\r\nHost: a\r\n\r\n";
// Its "Connection: close" makes the server end the connection, which gives the transcript an end
// even when both requests are served.
constexpr std::string_view kSecond = "GET /second HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n";

struct Case {
  const char* Name;
  std::string Raw;       // sent at once, kSecond appended
  std::string Expected;  // every byte until the server closes
};

// The extra CRLF is the blank line that ends the head, so every field in `headers` must bring its
// own CRLF.
std::string post(std::string_view headers, std::string_view body) {
  return "POST /first HTTP/1.1\r\nHost: a\r\n" + std::string(headers) + "\r\n" + std::string(body);
}

// Hexadecimal 23 is 2 * 16 + 3 = 35, the length of kHidden. The zero chunk and the blank line
// after it end the body.
const std::string kHiddenChunk = "23\r\n" + std::string(kHidden) + "\r\n0\r\n\r\n";
// What a correct reading gives: two answers and none for "/smuggled".
const std::string kServed = ok("POST", "/first") + okClosing("GET", "/second");

// Spellings that plainly mean 35 are served; the others are refused at the head, and the closed
// connection leaves both the hidden request and "/second" unanswered.
TEST(SmugglingTest, ContentLength) {
  // "035" has to be decimal. Read as octal it would be 29, and the last 6 bytes of the body would
  // begin the next request. In "duplicate differing", taking the 0 would turn the whole body into
  // a request of its own.
  const Case cases[] = {
      {"plain", post("Content-Length: 35\r\n", kHidden), kServed},
      {"leading zeros", post("Content-Length: 035\r\n", kHidden), kServed},
      {"duplicate equal", post("Content-Length: 35\r\nContent-Length: 35\r\n", kHidden), kServed},
      {"equal list", post("Content-Length: 35, 35\r\n", kHidden), kServed},
      {"duplicate differing", post("Content-Length: 35\r\nContent-Length: 0\r\n", kHidden), kBadRequest},
      {"plus sign", post("Content-Length: +35\r\n", kHidden), kBadRequest},
      {"minus sign", post("Content-Length: -35\r\n", kHidden), kBadRequest},
      {"blank inside", post("Content-Length: 3 5\r\n", kHidden), kBadRequest},
      {"hex", post("Content-Length: 0x23\r\n", kHidden), kBadRequest},
      {"empty", post("Content-Length: \r\n", kHidden), kBadRequest},
      {"too large", post("Content-Length: 99999999999999999999999\r\n", kHidden), kBadRequest},
      {"blank before colon", post("Content-Length : 35\r\n", kHidden), refused("400 Bad Request", "invalid header name")},
      {"on a GET", "GET /first HTTP/1.1\r\nHost: a\r\nContent-Length: 35\r\n\r\n" + std::string(kHidden),
       ok("GET", "/first") + okClosing("GET", "/second")},
  };
  for (const Case& c : cases) {
    // A new server for each case, so nothing left by a refused or closed connection reaches the
    // next one.
    TestServer server({Route{"/", echo}});
    EXPECT_EQ(server.exchange(c.Raw + std::string(kSecond)), c.Expected) << c.Name;
  }
}

// Only a single "chunked", in any case of letters, is accepted as a coding; other codings and
// repeats get the 501, even where the body is well-formed chunks.
TEST(SmugglingTest, TransferEncoding) {
  // In "with Content-Length", believing the 5 would end the body after "23\r\nG" and leave the
  // rest to be read as a request. The closing answer also keeps "/second" from being served there.
  // The HTTP/1.0 case asks for keep-alive and is still refused and closed.
  const Case cases[] = {
      {"chunked", post("Transfer-Encoding: chunked\r\n", kHiddenChunk), kServed},
      {"name in capitals", post("Transfer-Encoding: Chunked\r\n", kHiddenChunk), kServed},
      // The coding decides, and the connection ends after the answer.
      {"with Content-Length", post("Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", kHiddenChunk),
       okClosing("POST", "/first")},
      {"chunked twice", post("Transfer-Encoding: chunked, chunked\r\n", kHiddenChunk), kUnsupportedCoding},
      {"chunked in two fields", post("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", kHiddenChunk),
       kUnsupportedCoding},
      {"gzip then chunked", post("Transfer-Encoding: gzip, chunked\r\n", kHiddenChunk), kUnsupportedCoding},
      {"identity", post("Transfer-Encoding: identity\r\n", kHidden), kUnsupportedCoding},
      {"chunked not last", post("Transfer-Encoding: chunked, gzip\r\n", kHiddenChunk), kUnsupportedCoding},
      {"HTTP/1.0", "POST /first HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n" + kHiddenChunk,
       kBadRequest},
  };
  for (const Case& c : cases) {
    TestServer server({Route{"/", echo}});
    EXPECT_EQ(server.exchange(c.Raw + std::string(kSecond)), c.Expected) << c.Name;
  }
}

// Framing errors lie in the body, behind a head that was fine. The handler still answers 200, but
// the server can no longer tell where the next request starts, so it must close instead of reading
// on.
TEST(SmugglingTest, ChunkFraming) {
  const std::string te = "Transfer-Encoding: chunked\r\n";
  // The overflowing size has 17 hexadecimal digits, one more than 64 bits hold. Dropping the top
  // digit would leave 0x23 = 35, which fits the data exactly, so a wrapping parser would serve
  // "/second" as well. In "data without CRLF" the five bytes "hello" are followed by "X0" where
  // the line end belongs.
  const Case cases[] = {
      {"extension", post(te, "23;x=y\r\n" + std::string(kHidden) + "\r\n0\r\n\r\n"), kServed},
      {"size overflows", post(te, "10000000000000023\r\n" + std::string(kHidden) + "\r\n0\r\n\r\n"),
       okClosing("POST", "/first")},
      {"size not hex", post(te, "2g\r\n" + std::string(kHidden) + "\r\n0\r\n\r\n"), okClosing("POST", "/first")},
      {"size with 0x", post(te, "0x23\r\n" + std::string(kHidden) + "\r\n0\r\n\r\n"), okClosing("POST", "/first")},
      {"size empty", post(te, "\r\n" + std::string(kHidden) + "\r\n0\r\n\r\n"), okClosing("POST", "/first")},
      {"data without CRLF", post(te, "5\r\nhelloX0\r\n\r\n" + std::string(kHidden)), okClosing("POST", "/first")},
      // Taken as a line end, as in the head: the data is still read once.
      {"bare LF after size", post(te, "23\n" + std::string(kHidden) + "\r\n0\r\n\r\n"), kServed},
      {"trailer", post(te, "0\r\nX-T: 1\r\n\r\n"), kServed},
  };
  for (const Case& c : cases) {
    TestServer server({Route{"/", echo}});
    EXPECT_EQ(server.exchange(c.Raw + std::string(kSecond)), c.Expected) << c.Name;
  }
}

// A bare LF passes as a line end, while a bare CR or a NUL inside a value is refused, as is every
// line that begins with a blank.
TEST(SmugglingTest, LinesAndValues) {
  // The NUL case needs the `s` suffix: a plain literal would be converted as a C string and end at
  // the NUL. In the absolute form only the path reaches the handler, so the answer names "/first".
  const Case cases[] = {
      {"bare LF line ends", "GET /first HTTP/1.1\nHost: a\n\n", ok("GET", "/first") + okClosing("GET", "/second")},
      {"obsolete folding", "GET /first HTTP/1.1\r\nHost: a\r\nX-Fold: a\r\n b\r\n\r\n", kBadRequest},
      {"folded Content-Length", post("Content-Length:\r\n 35\r\n", kHidden), kBadRequest},
      {"blank before first field", "GET /first HTTP/1.1\r\n Host: a\r\n\r\n", kBadRequest},
      {"NUL in value", "GET /first HTTP/1.1\r\nHost: a\r\nX-V: a\0b\r\n\r\n"s,
       refused("400 Bad Request", "invalid header value")},
      {"CR in value", "GET /first HTTP/1.1\r\nHost: a\r\nX-V: a\rb\r\n\r\n",
       refused("400 Bad Request", "invalid header value")},
      {"absolute form, other Host", "GET http://elsewhere.example/first HTTP/1.1\r\nHost: a\r\n\r\n",
       ok("GET", "/first") + okClosing("GET", "/second")},
      {"no Host", "GET /first HTTP/1.1\r\n\r\n", refused("400 Bad Request", "missing required Host header")},
      {"two Hosts", "GET /first HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", kBadRequest},
  };
  for (const Case& c : cases) {
    TestServer server({Route{"/", echo}});
    EXPECT_EQ(server.exchange(c.Raw + std::string(kSecond)), c.Expected) << c.Name;
  }
}

// Past 1,048,576 bytes of head and 4,096 of slack: the 431 answer, and
// nothing of what follows is read as a request.
TEST(SmugglingTest, OversizedHeads) {
  // 1,100,000 bytes exceed 1,048,576 + 4,096 = 1,052,672, here within the request line and in the
  // next string within a field.
  const std::string longPath = "GET /" + std::string(1100000, 'a') + " HTTP/1.1\r\nHost: a\r\n\r\n";
  const std::string longField = "GET /first HTTP/1.1\r\nHost: a\r\nX-Long: " + std::string(1100000, 'b') + "\r\n\r\n";
  for (const std::string* raw : {&longPath, &longField}) {
    TestServer server({Route{"/", echo}});
    // Two complete requests follow the long head; a server that took up parsing again after the
    // limit would answer one of them.
    const std::string got = server.exchange(*raw + std::string(kHidden) + std::string(kSecond));
    // On failure only the first 20 bytes of the request are printed as its label, not the whole
    // megabyte.
    EXPECT_EQ(got, "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; charset=utf-8\r\n"
                   "Connection: close\r\n\r\n431 Request Header Fields Too Large")
        << raw->substr(0, 20);
  }
  // Just inside the limit: served, and the pipelined request after it too.
  const std::string fits = "GET /first HTTP/1.1\r\nHost: a\r\nX-Long: " + std::string(1048000, 'c') + "\r\n\r\n";
  // The head is 1,048,000 bytes of value plus 42 of other text, 534 below 1,048,576.
  TestServer server({Route{"/", echo}});
  EXPECT_EQ(server.exchange(fits + std::string(kSecond)), ok("GET", "/first") + okClosing("GET", "/second"));
}

}  // namespace
}  // namespace tallycard
