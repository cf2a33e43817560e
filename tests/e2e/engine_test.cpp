// The server engine over real loopback sockets: framing, persistence,
// pipelining, its own answers, body skipping, aborts and log lines.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "http/abort.h"
#include "http/handler.h"
#include "test_server.h"

namespace tallycard {
namespace {

using http::Request;
using http::ResponseWriter;
using testing::Client;
using testing::Route;
using testing::TestServer;
using namespace std::chrono_literals;

// Compared byte for byte, header order included, so the fixed Date must be the one the test server
// sends. The 29 bytes of text fit in the response buffer, which is why the engine can declare a
// Content-Length; there is no Connection header because an HTTP/1.1 connection persists by
// default.
constexpr std::string_view kHelloResponse =
    "HTTP/1.1 200 OK\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\nContent-Length: 29\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n\r\nThis is temporary here, hello";

void hello(ResponseWriter& response, const Request&) {
  response.write("This is temporary here, hello");
}

// Answers with the request's path, so that order can be checked.
void echoPath(ResponseWriter& response, const Request& request) { response.write(request.Path); }

// Like the page: a doctype, then about five thousand bytes written in
// pieces of 700.
const std::string kPage = "<!DOCTYPE html>\n" + std::string(4984, 'p');

// kPage is 16 + 4,984 = 5,000 bytes, so this makes eight writes: seven of 700 bytes and a last one
// of 100, where substr() stops at the end of the page. The write sizes are chosen not to line up
// with the 2,048-byte buffer.
void page(ResponseWriter& response, const Request&) {
  for (std::size_t at = 0; at < kPage.size(); at += 700) {
    response.write(std::string_view(kPage).substr(at, 700));
  }
}

// Content-Length follows the path, so "/next" gives 5. Like kHelloResponse this has no Connection
// header, so it matches only answers after which an HTTP/1.1 connection stays open.
std::string echoAnswer(std::string_view path) {
  return "HTTP/1.1 200 OK\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\nContent-Length: " +
         std::to_string(path.size()) + "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" +
         std::string(path);
}

// The page outgrows the buffer, so its head leaves before the length is known and cannot carry a
// Content-Length. The chunk sizes are hexadecimal: 800 is 2,048, sent twice, and 388 is the
// remaining 904, which makes 5,000.
TEST(EngineTest, FramesAnswers) {
  TestServer server(page);
  // 2,100 bytes in three writes fill the buffer once (2,048) and leave 52;
  // the rest go in 2,048-byte chunks as the buffer fills again.
  const std::string chunkedPage =
      "HTTP/1.1 200 OK\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\n"
      "Content-Type: text/html; charset=utf-8\r\nTransfer-Encoding: chunked\r\n\r\n"
      "800\r\n" + kPage.substr(0, 2048) + "\r\n800\r\n" + kPage.substr(2048, 2048) +
      "\r\n388\r\n" + kPage.substr(4096) + "\r\n0\r\n\r\n";
  const std::string unframedPage =
      "HTTP/1.1 200 OK\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\n"
      "Content-Type: text/html; charset=utf-8\r\n\r\n" + kPage;

  EXPECT_EQ(server.exchange("GET / HTTP/1.1\r\nHost: a\r\n\r\n", 1), chunkedPage);
  // HTTP/1.0 has no chunks: the close ends the body.
  EXPECT_EQ(server.exchange("GET / HTTP/1.0\r\n\r\n"), unframedPage);
  // Asking for keep-alive changes nothing here: without a length or chunks only the close can mark
  // the end of the body, so the answer must not promise to stay open.
  EXPECT_EQ(server.exchange("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"), unframedPage);

  // HEAD runs the same handler, but its answer stops after the head and names no framing. The GET
  // that follows on the same connection would read stray bytes first if any of the page had been
  // sent.
  Client head = server.connect();
  head.send("HEAD / HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(head.readResponse(true),
            "HTTP/1.1 200 OK\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\n"
            "Content-Type: text/html; charset=utf-8\r\n\r\n");
  head.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(head.readResponse(), chunkedPage);
}

TEST(EngineTest, KeepsConnectionsOpenBetweenRequests) {
  TestServer server(hello);
  Client client = server.connect();
  for (int i = 0; i < 3; ++i) {
    client.send("GET /hello HTTP/1.1\r\nHost: localhost:8080\r\n\r\n");
    EXPECT_EQ(client.readResponse(), kHelloResponse);
  }
  // An idle persistent connection stays open: no time-out.
  EXPECT_FALSE(client.closedWithin(2500ms));
  client.send("GET /hello HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(client.readResponse(), kHelloResponse);

  // HTTP/1.0 closes by default, so staying open has to be asked for and is confirmed in the
  // answer. The second request does not ask: its answer has no Connection header and the close
  // follows.
  Client old = server.connect();
  old.send("GET /hello HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_EQ(old.readResponse(),
            "HTTP/1.1 200 OK\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\nContent-Length: 29\r\n"
            "Content-Type: text/plain; charset=utf-8\r\nConnection: keep-alive\r\n\r\n"
            "This is temporary here, hello");
  old.send("GET /hello HTTP/1.0\r\n\r\n");
  EXPECT_EQ(old.readUntilClose(), kHelloResponse);

  // The reverse of the HTTP/1.0 case: HTTP/1.1 persists unless told otherwise, and the answer
  // repeats the client's "close" before the connection ends.
  Client closing = server.connect();
  closing.send("GET /hello HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(closing.readUntilClose(),
            "HTTP/1.1 200 OK\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\nContent-Length: 29\r\n"
            "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
            "This is temporary here, hello");
}

// Sixteen requests are sent before any answer is read. Each path is different, so a lost, doubled
// or swapped answer changes the joined text.
TEST(EngineTest, AnswersPipelinedRequestsInOrder) {
  TestServer server(echoPath);
  std::string requests;
  std::string want;
  for (int i = 0; i < 16; ++i) {
    const std::string path = "/r" + std::to_string(i);
    requests += "GET " + path + " HTTP/1.1\r\nHost: a\r\n\r\n";
    want += echoAnswer(path);
  }
  EXPECT_EQ(server.exchange(requests, 16), want);

  // The same requests a few bytes at a time, split anywhere.
  Client client = server.connect();
  // The request for /r0 is 29 bytes long, one more than a multiple of 7, so the cuts fall at a
  // different place in the next request. Request lines, header names and the blank line all get
  // split at some point.
  client.sendInPieces(requests, 7);
  std::string got;
  for (int i = 0; i < 16; ++i) got += client.readResponse();
  EXPECT_EQ(got, want);
}

// These requests fail before a handler can run. The expected answers have neither Date nor
// Content-Length, so the body ends with the close, and exchange() is called without a number of
// answers to wait for. Where the status line gives a detail, such as the missing Host, the body
// repeats it.
TEST(EngineTest, AnswersUnreadableRequestsItselfAndCloses) {
  TestServer server(hello);
  const struct {
    std::string_view Name;
    std::string Request;
    std::string_view Want;
  } kCases[] = {
      {"head too large", "GET / HTTP/1.1\r\nHost: a\r\nX-Big: " + std::string(2 << 20, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; charset=utf-8\r\n"
       "Connection: close\r\n\r\n431 Request Header Fields Too Large"},
      {"transfer coding", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\n\r\n",
       "HTTP/1.1 501 Not Implemented\r\nContent-Type: text/plain; charset=utf-8\r\n"
       "Connection: close\r\n\r\nUnsupported transfer encoding"},
      {"version", "GET / HTTP/3.0\r\nHost: a\r\n\r\n",
       "HTTP/1.1 505 HTTP Version Not Supported: unsupported protocol version\r\n"
       "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
       "505 HTTP Version Not Supported: unsupported protocol version"},
      {"no Host", "GET / HTTP/1.1\r\n\r\n",
       "HTTP/1.1 400 Bad Request: missing required Host header\r\n"
       "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
       "400 Bad Request: missing required Host header"},
      {"bad Host", "GET / HTTP/1.1\r\nHost: a/b\r\n\r\n",
       "HTTP/1.1 400 Bad Request: malformed Host header\r\n"
       "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
       "400 Bad Request: malformed Host header"},
      {"header name", "GET / HTTP/1.1\r\nHost: a\r\nBad Name: x\r\n\r\n",
       "HTTP/1.1 400 Bad Request: invalid header name\r\n"
       "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
       "400 Bad Request: invalid header name"},
      {"header value", "GET / HTTP/1.1\r\nHost: a\r\nX-A: a\x01z\r\n\r\n",
       "HTTP/1.1 400 Bad Request: invalid header value\r\n"
       "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
       "400 Bad Request: invalid header value"},
      {"garbage", "HELLO\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
       "Connection: close\r\n\r\n400 Bad Request"},
      {"bad escape", "GET /%zz HTTP/1.1\r\nHost: a\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
       "Connection: close\r\n\r\n400 Bad Request"},
  };
  // One server takes every case in turn, so a bad request must also leave it able to serve the
  // next connection.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(server.exchange(c.Request), c.Want);
  }
  // Answered requests before the unreadable one still get their answers.
  EXPECT_EQ(server.exchange("GET /hello HTTP/1.1\r\nHost: a\r\n\r\nHELLO\r\n\r\n"),
            std::string(kHelloResponse) +
                "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
                "Connection: close\r\n\r\n400 Bad Request");
}

// Unlike the engine's own errors above, these answers have a Date and a Content-Length of 0. The
// preface names HTTP/2.0 yet gets this 400, not the 505 that HTTP/3.0 gets, and the "SM" after its
// blank line must not draw a second answer.
TEST(EngineTest, RouterAnswersForStarAndThePreface) {
  TestServer server(std::vector<Route>{{"/hello", hello}});
  const std::string_view kStarResponse =
      "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\n"
      "Content-Length: 0\r\n\r\n";
  EXPECT_EQ(server.exchange("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"), kStarResponse);
  EXPECT_EQ(server.exchange("GET * HTTP/1.1\r\nHost: a\r\n\r\n"), kStarResponse);
}

TEST(EngineTest, AnswersOptionsStarItself) {
  // The handler would answer differently: it must not be reached.
  TestServer server(hello);
  const std::string_view kOptionsResponse =
      "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\n\r\n";
  const std::string pipelined = "GET /hello HTTP/1.1\r\nHost: a\r\n\r\n";

  // The GET sent along shows where the engine resumes reading: its answer comes out right only if
  // exactly the body of the OPTIONS request was skipped. The three cases are no body, a declared
  // one of 4,096 bytes, the most that is skipped, and a chunked one.
  EXPECT_EQ(server.exchange("OPTIONS * HTTP/1.1\r\nHost: a\r\n\r\n" + pipelined, 2),
            std::string(kOptionsResponse) + std::string(kHelloResponse));
  EXPECT_EQ(server.exchange("OPTIONS * HTTP/1.1\r\nHost: a\r\nContent-Length: 4096\r\n\r\n" +
                                std::string(4096, 'o') + pipelined,
                            2),
            std::string(kOptionsResponse) + std::string(kHelloResponse));
  EXPECT_EQ(server.exchange("OPTIONS * HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"
                            "5\r\nhello\r\n0\r\n\r\n" + pipelined,
                            2),
            std::string(kOptionsResponse) + std::string(kHelloResponse));
  // More than 4 KiB: answered, then closed.
  const std::string_view kClosingResponse =
      "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n"
      "Date: Sun, 20 Dec 2026 05:42:04 GMT\r\n\r\n";
  // One byte over the limit, declared here and chunked below, where 1001 is hexadecimal for 4,097.
  // The pipelined GET must stay unanswered, since the bytes before it were not all skipped.
  EXPECT_EQ(server.exchange("OPTIONS * HTTP/1.1\r\nHost: a\r\nContent-Length: 4097\r\n\r\n" +
                            std::string(4097, 'o') + pipelined),
            kClosingResponse);
  EXPECT_EQ(server.exchange("OPTIONS * HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"
                            "1001\r\n" + std::string(4097, 'o') + "\r\n0\r\n\r\n" + pipelined),
            kClosingResponse);
}

// echoPath ignores the body, so the engine has to get past it to find the next request. Stopping a
// byte early or late would garble the request line of /next.
TEST(EngineTest, SkipsBodiesNobodyReads) {
  TestServer server(echoPath);
  const std::string next = "GET /next HTTP/1.1\r\nHost: a\r\n\r\n";
  const std::string want = echoAnswer("/post") + echoAnswer("/next");
  // The chunked case splits "hello world" into 5 and 6 bytes and adds a chunk extension and a
  // trailer, which have to be skipped as well. The 200,000 bytes are still within what the engine
  // skips; the next test goes beyond it.
  const struct {
    std::string_view Name;
    std::string Requests;
  } kCases[] = {
      {"length", "POST /post HTTP/1.1\r\nHost: a\r\nContent-Length: 11\r\n\r\nhello world" + next},
      {"chunked", "POST /post HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"
                  "5\r\nhello\r\n6;x=y\r\n world\r\n0\r\nTrailer: t\r\n\r\n" + next},
      {"large length", "POST /post HTTP/1.1\r\nHost: a\r\nContent-Length: 200000\r\n\r\n" +
                           std::string(200000, 'b') + next},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(server.exchange(c.Requests, 2), want);
    // Arriving in small pieces, the body spans many reads.
    Client client = server.connect();
    client.sendInPieces(c.Requests, 4096);
    std::string got = client.readResponse();
    got += client.readResponse();
    EXPECT_EQ(got, want);
  }
}

// In each case the engine gives up on the body, so the connection cannot be reused: the answer
// says "Connection: close" and /next, where it is sent, gets nothing.
TEST(EngineTest, ClosesAfterBodiesTooLargeToSkip) {
  TestServer server(echoPath);
  const std::string next = "GET /next HTTP/1.1\r\nHost: a\r\n\r\n";
  const std::string closing =
      "HTTP/1.1 200 OK\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\nContent-Length: 5\r\n"
      "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n/post";
  // Declared: known before the answer, which says it closes; the client
  // still gets the answer although it is sending when the server closes.
  EXPECT_EQ(server.exchange("POST /post HTTP/1.1\r\nHost: a\r\nContent-Length: 300000\r\n\r\n" +
                            std::string(300000, 'b') + next),
            closing);
  // Chunked: found out while skipping.
  std::string chunks;
  // Hexadecimal 1000 is 4,096, so 80 chunks carry 327,680 bytes with no total declared. The answer
  // still says that it closes, so its head must not go out until skipping has given up.
  for (int i = 0; i < 80; ++i) chunks += "1000\r\n" + std::string(4096, 'c') + "\r\n";
  EXPECT_EQ(server.exchange("POST /post HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n" +
                            chunks + "0\r\n\r\n" + next),
            closing);
  // A client waiting for "100 Continue" never gets it: no handler reads.
  EXPECT_EQ(server.exchange("POST /post HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\n"
                            "Content-Length: 5\r\n\r\n"),
            closing);
  // A chunked body that turns out malformed.
  EXPECT_EQ(server.exchange("POST /post HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"
                            "zz\r\n" + next),
            closing);
}

// Covers an abort before anything is written and an ordinary exception after part of the answer
// has gone out. `other` is opened first and used again at the end, to show that neither failure
// touches a neighbouring connection.
TEST(EngineTest, AbortingHandlerClosesItsConnectionOnly) {
  TestServer server(std::vector<Route>{
      {"/boom", [](ResponseWriter&, const Request&) { http::abortHandler("boom"); }},
      {"/late",
       [](ResponseWriter& response, const Request&) {
         // Larger than the 2,048-byte buffer, so it goes out at once as a single chunk, bb8 in
         // hexadecimal. The short write after it stays in the buffer and is dropped by the throw.
         response.write(std::string(3000, 'l'));
         response.write("lost in the buffer");
         throw std::runtime_error("late failure");
       }},
      {"/hello", hello},
  });
  Client other = server.connect();
  other.send("GET /hello HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(other.readResponse(), kHelloResponse);

  // The answer before the abort arrives; nothing of the aborted one.
  EXPECT_EQ(server.exchange("GET /hello HTTP/1.1\r\nHost: a\r\n\r\n"
                            "GET /boom HTTP/1.1\r\nHost: a\r\n\r\n"
                            "GET /hello HTTP/1.1\r\nHost: a\r\n\r\n"),
            kHelloResponse);
  // What left the buffer went out: the head and one chunk, no end.
  EXPECT_EQ(server.exchange("GET /late HTTP/1.1\r\nHost: a\r\n\r\n"),
            "HTTP/1.1 200 OK\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\n"
            "Content-Type: text/plain; charset=utf-8\r\nTransfer-Encoding: chunked\r\n\r\n"
            "bb8\r\n" + std::string(3000, 'l') + "\r\n");

  other.send("GET /hello HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(other.readResponse(), kHelloResponse);

  const std::string log = server.logText();
  const std::string stamp = testing::capturedStamp();
  // The client's port differs from run to run, so the line is matched up to the colon before it
  // and the reason is searched for separately.
  const std::string boomLine = stamp + "http: panic serving 127.0.0.1:";
  ASSERT_EQ(log.compare(0, boomLine.size(), boomLine), 0) << log;
  const std::size_t reason = log.find(": boom\n");
  ASSERT_NE(reason, std::string::npos) << log;
  // The stack names where the abort was raised.
  const std::size_t lateLine = log.find(stamp + "http: panic serving 127.0.0.1:", reason);
  ASSERT_NE(lateLine, std::string::npos) << log;
  // Only the text between the two panic lines is searched, so the name has to come from the stack
  // of the first abort.
  EXPECT_NE(log.substr(reason, lateLine - reason).find("tallycard::http::abortHandler"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(": late failure\n", lateLine), std::string::npos) << log;
  // Exactly the two log lines: every other line of them is the stack.
  EXPECT_EQ(log.find(stamp, lateLine + 1), std::string::npos) << log;
}

// Both requests are answered alike; the difference is in the log. Comparing the whole text proves
// that the query with "&" adds no line of its own.
TEST(EngineTest, WarnsAboutSemicolonsInTheQuery) {
  TestServer server(hello);
  EXPECT_EQ(server.exchange("GET /hello?a=1;b=2 HTTP/1.1\r\nHost: a\r\n\r\n"
                            "GET /hello?a=1&b=2 HTTP/1.1\r\nHost: a\r\n\r\n",
                            2),
            std::string(kHelloResponse) + std::string(kHelloResponse));
  EXPECT_EQ(server.logText(),
            testing::capturedStamp() +
                "http: URL query contains semicolon, which is no longer a supported separator; "
                "parts of the query may be stripped when parsed\n");
}

TEST(EngineTest, GivesHandlersTheClientAddress) {
  TestServer server([](ResponseWriter& response, const Request& request) {
    response.write(request.RemoteAddr);
  });
  const std::string answer = server.exchange("GET / HTTP/1.1\r\nHost: a\r\n\r\n", 1);
  // The body must start with the address, right after the blank line; the port that follows is not
  // known in advance and is left unchecked.
  EXPECT_NE(answer.find("\r\n\r\n127.0.0.1:"), std::string::npos) << answer;
}

TEST(EngineTest, ClientThatLeavesMidRequestGetsNothing) {
  TestServer server(hello);
  {
    Client client = server.connect();
    // Cut off inside a header: the engine closes without a word, not even the 400 that a complete
    // but malformed head gets.
    client.send("GET /hello HTTP/1.1\r\nHost:");
    client.closeSending();
    EXPECT_EQ(client.readUntilClose(), "");
  }
  {
    Client client = server.connect();
    client.send("POST /hello HTTP/1.1\r\nHost: a\r\nContent-Length: 100\r\n\r\nshort");
    client.closeSending();
    // Answered once its head was read; the cut body just ends it.
    EXPECT_EQ(client.readUntilClose(), kHelloResponse);
  }
  // A fresh connection shows that the two broken ones did not stop the server from serving.
  EXPECT_EQ(server.exchange("GET /hello HTTP/1.1\r\nHost: a\r\n\r\n", 1), kHelloResponse);
}

}  // namespace
}  // namespace tallycard
