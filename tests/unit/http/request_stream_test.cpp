/*
 * Raw request bytes go into a RequestStream, and the tests compare what it queues, whether it will
 * close, the cause of a refusal and the log. The feed() helper cuts the input into pieces, drains
 * the output after each and repeats the run without a kept last response, so neither the split nor
 * the reuse may change a byte. Tests that look at the stream between calls build it by hand and
 * alternate feed(), flatten(), clear() and, while ready() holds, resume(). The handler and the
 * clocks are plain functions with known results, which lets expected answers be spelled out in
 * full.
 */
#include "http/request_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "http/abort.h"
#include "log_capture.h"

namespace tallycard::http {
namespace {

// Sun, 20 Dec 2026 05:42:04 GMT.
std::time_t fixedNow() { return 1797745324; }

// Echoes method and path; "/big" writes past the response buffer and
// "/abort" aborts.
void serve(ResponseWriter& response, const Request& request) {
  // Must not come back: if it did, the path would be echoed below, while the tests expect no byte
  // of an aborted answer.
  if (request.Path == "/abort") abortHandler("boom");
  if (request.Path == "/fields") {
    std::string names;
    for (const HeaderField& field : request.Headers) names += std::string(field.Name) + ";";
    response.write(names);
    return;
  }
  if (request.Path == "/big") {
    // 3,000 bytes (bb8 in hex) overflow the buffer before the handler returns, so no length can be
    // given: HTTP/1.1 gets chunks, HTTP/1.0 a body ended by closing.
    response.write(std::string(3000, 'x'));
    return;
  }
  response.write(std::string(request.Method) + " " + request.Path);
}

// The whole 200 answer for a small body. `extra` lands after Content-Type and must bring its own
// line end, since the blank line follows directly; echoed("GET /a") declares length 6.
std::string echoed(std::string_view text, std::string_view extra = "") {
  return "HTTP/1.1 200 OK\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\nContent-Length: " +
         std::to_string(text.size()) + "\r\nContent-Type: text/plain; charset=utf-8\r\n" +
         std::string(extra) + "\r\n" + std::string(text);
}

struct Fed {
  std::string Sent;  // every byte queued, in order
  bool Closing = false;
  RefusalCause Refusal = RefusalCause::kNone;
  std::string Log;
};

// Feeds `input` in pieces of `pieceSize` bytes (or split once at `splitAt`),
// collecting what is queued after each piece as the connection would.
Fed feedWith(WorkerMemos& memos, std::string_view input, std::size_t pieceSize, std::size_t splitAt) {
  testing::LogCapture log;
  const ConnectionSettings settings{serve, fixedNow, &log.logger()};
  RequestStream stream(settings, "192.0.2.1:1234", memos);
  ConnectionOutput output;
  Fed run;
  // Copies the queued bytes before clear() drops them. Nothing here calls resume(), so input whose
  // answers outgrow the output's bound within one piece needs a loop of its own, as in
  // KeepsPipelinedRequestsBackWhileTheirAnswersPileUp.
  const auto give = [&](std::string_view piece) {
    stream.feed(piece, output);
    run.Sent += output.flatten();
    output.clear();
  };
  // A split at 0 or at the input's end makes one piece empty, so feeding no bytes is covered as
  // well.
  if (splitAt != std::string::npos) {
    give(input.substr(0, splitAt));
    give(input.substr(splitAt));
  } else {
    // `pieceSize` must not be 0 here or `at` would stand still; callers that give a split may pass
    // 0, as it goes unused.
    for (std::size_t at = 0; at < input.size(); at += pieceSize) give(input.substr(at, pieceSize));
  }
  run.Closing = stream.closing();
  run.Refusal = stream.refusal();
  run.Log = log.text();
  return run;
}

// feedWith() a worker's memos, and without the last response kept, which
// must change no byte.
Fed feed(std::string_view input, std::size_t pieceSize, std::size_t splitAt = std::string::npos) {
  WorkerMemos memos;
  const Fed run = feedWith(memos, input, pieceSize, splitAt);
  WorkerMemos without;
  // With nothing to reuse, this run composes its heads anew and serves as the reference for the
  // first one.
  without.LastAnswer.reset();
  const Fed plain = feedWith(without, input, pieceSize, splitAt);
  EXPECT_EQ(run.Sent, plain.Sent);
  EXPECT_EQ(run.Closing, plain.Closing);
  return run;
}

TEST(RequestStreamTest, RefusedRequestKeepsItsCause) {
  // The second request is refused for its second Host, and the good third one gets no answer
  // because the stream is closing by then.
  const Fed run = feed(
      "GET /a HTTP/1.1\r\nHost: h\r\n\r\n"
      "GET /b HTTP/1.1\r\nHost: h\r\nHost: h\r\n\r\n"
      "GET /c HTTP/1.1\r\nHost: h\r\n\r\n",
      7);
  EXPECT_EQ(run.Sent, echoed("GET /a") +
                          "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
                          "Connection: close\r\n\r\n400 Bad Request");
  EXPECT_TRUE(run.Closing);
  EXPECT_EQ(run.Refusal, RefusalCause::kTwoHostHeaders);
  EXPECT_EQ(feed("GET /a HTTP/1.1\r\nHost: h\r\n\r\n", 7).Refusal, RefusalCause::kNone);
}

TEST(RequestStreamTest, FaultyHeadIsAnsweredOnceItEnds) {
  // A bad request line is known at once, but answered only when the head is
  // complete, however the head is split.
  const std::string head = "GET  / HTTP/1.1\r\nHost: h\r\nX: y\r\n";
  const std::string answer =
      "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Connection: close\r\n\r\n400 Bad Request";
  for (const std::size_t piece : {std::size_t{1}, std::size_t{5}, head.size()}) {
    SCOPED_TRACE(piece);
    const Fed open = feed(head, piece);
    EXPECT_EQ(open.Sent, "");
    EXPECT_FALSE(open.Closing);
    const Fed ended = feed(head + "\r\n", piece);
    EXPECT_EQ(ended.Sent, answer);
    EXPECT_EQ(ended.Refusal, RefusalCause::kBadVersion);
  }
}

TEST(RequestStreamTest, AnswersAConversationHoweverItIsSplit) {
  // Each request adds one way to find where the next begins: a stray blank line, HEAD, a counted
  // body, a chunked body with extension and trailer, "OPTIONS *" with a body, an answer in chunks,
  // HTTP/1.0 kept alive, and bare line feeds. A body skipped one byte short or long would spoil
  // the request after it.
  const std::string conversation =
      "GET /a HTTP/1.1\r\nHost: h\r\n\r\n"
      "\r\n"
      "HEAD /b HTTP/1.1\r\nHost: h\r\n\r\n"
      "POST /c HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello"
      "POST /d HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3;x=1\r\nabc\r\n0\r\nT: v\r\n\r\n"
      "OPTIONS * HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nok"
      "GET /big HTTP/1.1\r\nHost: h\r\n\r\n"
      "GET /e HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"
      "GET /f HTTP/1.1\nHost: h\n\n";
  // HEAD declares 7, the size of "HEAD /b", without sending it. "OPTIONS *" echoes nothing: its
  // answer does not come from serve().
  const std::string want =
      echoed("GET /a") +
      "HTTP/1.1 200 OK\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\nContent-Length: 7\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n\r\n" +
      echoed("POST /c") + echoed("POST /d") +
      "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\n\r\n"
      "HTTP/1.1 200 OK\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\n"
      "Content-Type: text/plain; charset=utf-8\r\nTransfer-Encoding: chunked\r\n\r\n"
      "bb8\r\n" + std::string(3000, 'x') + "\r\n0\r\n\r\n" +
      echoed("GET /e", "Connection: keep-alive\r\n") + echoed("GET /f");

  const Fed whole = feed(conversation, conversation.size());
  EXPECT_EQ(whole.Sent, want);
  EXPECT_FALSE(whole.Closing);
  EXPECT_EQ(whole.Log, "");
  for (std::size_t split = 0; split <= conversation.size(); ++split) {
    SCOPED_TRACE(split);
    // ASSERT stops at the first bad split instead of reporting hundreds alike.
    ASSERT_EQ(feed(conversation, 0, split).Sent, want);
  }
  EXPECT_EQ(feed(conversation, 1).Sent, want);
}

// Requests one after another reuse the room of the last one's field list:
// none may see a field of the request before it.
TEST(RequestStreamTest, EachRequestSeesOnlyItsOwnFields) {
  // Four fields, then one, then two: a leftover X-A or X-B would show up as an extra name in a
  // later answer.
  const std::string conversation =
      "GET /fields HTTP/1.1\r\nHost: h\r\nX-A: 1\r\nX-B: 2\r\nX-C: 3\r\n\r\n"
      "GET /fields HTTP/1.1\r\nHost: h\r\n\r\n"
      "GET /fields HTTP/1.1\r\nHost: h\r\nX-D: 4\r\n\r\n";
  const std::string want = echoed("Host;X-A;X-B;X-C;") + echoed("Host;") + echoed("Host;X-D;");
  EXPECT_EQ(feed(conversation, conversation.size()).Sent, want);
  EXPECT_EQ(feed(conversation, 1).Sent, want);
}

TEST(RequestStreamTest, StopsReadingWhenTheConnectionMustClose) {
  const std::string chunkedHead = "POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
  std::string chunks;
  // 1000 is hex for 4,096, so 65 chunks carry 266,240 bytes, one chunk more than 256 KiB; the
  // declared body below passes that same size by one byte.
  for (int i = 0; i < 65; ++i) chunks += "1000\r\n" + std::string(4096, 'z') + "\r\n";
  const std::string next = "GET /next HTTP/1.1\r\nHost: h\r\n\r\n";
  const std::string badRequest =
      "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Connection: close\r\n\r\n400 Bad Request";
  // `next` follows in many of the inputs to show that a good request behind the closing point
  // stays unanswered. The oversized head has no end at all, so its 431 rests on size alone, and
  // the 100-continue case is answered without its body ever arriving.
  const struct {
    std::string_view Name;
    std::string Input;
    std::string Want;
  } kCases[] = {
      {"unreadable after a good one", "GET /a HTTP/1.1\r\nHost: h\r\n\r\nBAD\r\n\r\n" + next,
       echoed("GET /a") + badRequest},
      {"a lone carriage return", "GET /a HTTP/1.1\r\nHost: h\r\n\r\n\rGET / HTTP/1.1\r\n\r\n",
       echoed("GET /a") + badRequest},
      {"the client asked to close", "GET /a HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n" + next,
       echoed("GET /a", "Connection: close\r\n")},
      {"an unframed HTTP/1.0 body", "GET /big HTTP/1.0\r\nConnection: keep-alive\r\n\r\n" + next,
       "HTTP/1.1 200 OK\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\n"
       "Content-Type: text/plain; charset=utf-8\r\n\r\n" + std::string(3000, 'x')},
      {"a chunked body too large to skip", chunkedHead + chunks + "0\r\n\r\n" + next,
       echoed("POST /c", "Connection: close\r\n")},
      {"a malformed chunked body", chunkedHead + "zz\r\n" + next,
       echoed("POST /c", "Connection: close\r\n")},
      {"a declared body too large to skip",
       "POST /c HTTP/1.1\r\nHost: h\r\nContent-Length: 262145\r\n\r\n" + next,
       echoed("POST /c", "Connection: close\r\n")},
      {"a body waited for with 100-continue",
       "POST /c HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n",
       echoed("POST /c", "Connection: close\r\n")},
      {"a handler that aborts", "GET /a HTTP/1.1\r\nHost: h\r\n\r\nGET /abort HTTP/1.1\r\nHost: h\r\n\r\n" + next,
       echoed("GET /a")},
      {"a head too large", "GET / HTTP/1.1\r\nHost: h\r\nX: " + std::string(1100000, 'h'),
       "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; charset=utf-8\r\n"
       "Connection: close\r\n\r\n431 Request Header Fields Too Large"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Name);
    for (const std::size_t piece : {c.Input.size(), std::size_t{4096}, std::size_t{1}}) {
      // The long bodies and heads would take hundreds of thousands of one-byte feeds, twice over.
      if (piece == 1 && c.Input.size() > 5000) continue;
      SCOPED_TRACE(piece);
      const Fed run = feed(c.Input, piece);
      EXPECT_EQ(run.Sent, c.Want);
      EXPECT_TRUE(run.Closing);
    }
  }
}

TEST(RequestStreamTest, HoldsAnAnswerUntilItsChunkedBodyEnds) {
  testing::LogCapture log;
  const ConnectionSettings settings{serve, fixedNow, &log.logger()};
  WorkerMemos memos;
  RequestStream stream(settings, "192.0.2.1:1234", memos);
  ConnectionOutput output;
  // Three of the chunk's five bytes are in. The handler's answer is ready but has to wait, because
  // a body that turns out malformed or too large still adds Connection: close to its header.
  stream.feed("POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", output);
  EXPECT_TRUE(output.empty());
  EXPECT_TRUE(stream.holdsResponse());
  stream.feed("lo\r\n0\r\n\r\nGET /n HTTP/1.1\r\nHost: h\r\n\r\n", output);
  EXPECT_FALSE(stream.holdsResponse());
  EXPECT_EQ(output.flatten(), echoed("POST /c") + echoed("GET /n"));
  EXPECT_FALSE(stream.closing());
}

TEST(RequestStreamTest, KeepsPipelinedRequestsBackWhileTheirAnswersPileUp) {
  // 300 answers of 3 KB each, asked for at once by a client that reads
  // only as they are sent.
  const std::string one = "GET /big HTTP/1.1\r\nHost: h\r\n\r\n";
  std::string pipelined;
  for (int i = 0; i < 300; ++i) pipelined += one;
  const std::string answer = feed(one, one.size()).Sent;

  testing::LogCapture log;
  const ConnectionSettings settings{serve, fixedNow, &log.logger()};
  WorkerMemos memos;
  RequestStream stream(settings, "192.0.2.1:1234", memos);
  ConnectionOutput output;
  stream.feed(pipelined, output);
  std::string sent;
  int rounds = 0;
  for (;;) {
    // The bound may be passed by one answer, the one begun while there was still room.
    EXPECT_LE(output.held(), kMaxHeldOutput + answer.size());
    sent += output.flatten();
    output.clear();
    if (!stream.ready()) break;
    stream.resume(output);
    ++rounds;
  }
  // 900,000 body bytes in more than ten rounds show that the bound took hold, rather than one
  // feed() answering everything.
  EXPECT_GT(rounds, 10);
  std::string want;
  for (int i = 0; i < 300; ++i) want += answer;
  EXPECT_EQ(sent, want);
  EXPECT_FALSE(stream.closing());
}

// A second later on every reading, from 05:42:04.
std::time_t tickingSeconds = 0;
// The increment comes after the reading, so the first call gives :04 and the next :05.
std::time_t tickingNow() { return fixedNow() + tickingSeconds++; }

TEST(RequestStreamTest, EachBatchOfRequestsReadsTheClockAfresh) {
  tickingSeconds = 0;
  testing::LogCapture log;
  const ConnectionSettings settings{serve, tickingNow, &log.logger()};
  WorkerMemos memos;
  RequestStream stream(settings, "192.0.2.1:1234", memos);
  ConnectionOutput output;
  const auto dated = [](std::string_view second, std::string_view text) {
    std::string answer = echoed(text);
    answer.replace(answer.find(":04 GMT"), 3, ":" + std::string(second));
    return answer;
  };
  // Both requests of this feed share one reading, :04; the next feed takes :05.
  stream.feed("GET /a HTTP/1.1\r\nHost: h\r\n\r\nGET /b HTTP/1.1\r\nHost: h\r\n\r\n", output);
  stream.feed("GET /c HTTP/1.1\r\nHost: h\r\n\r\n", output);
  EXPECT_EQ(output.flatten(), dated("04", "GET /a") + dated("04", "GET /b") + dated("05", "GET /c"));
  output.clear();

  // Answers kept back by the output's bound are composed in a later batch.
  std::string pipelined;
  for (int i = 0; i < 30; ++i) pipelined += "GET /big HTTP/1.1\r\nHost: h\r\n\r\n";
  // This feed reads :06 and stops at the bound, so /d is composed by the resume() that reads :07.
  stream.feed(pipelined + "GET /d HTTP/1.1\r\nHost: h\r\n\r\n", output);
  ASSERT_TRUE(stream.ready());
  output.clear();
  while (stream.ready()) {
    stream.resume(output);
    // The last round's output is kept, since /d's answer is looked for at its end.
    if (stream.ready()) output.clear();
  }
  const std::string rest = output.flatten();
  EXPECT_TRUE(rest.ends_with(dated("07", "GET /d"))) << rest.substr(rest.size() - 200);
}

TEST(RequestStreamTest, LogsAbortsAndSemicolons) {
  const Fed run = feed("GET /abort?a;b HTTP/1.1\r\nHost: h\r\n\r\n", 64);
  EXPECT_EQ(run.Sent, "");
  const std::string stamp = testing::capturedStamp();
  const std::string semicolon =
      stamp +
      "http: URL query contains semicolon, which is no longer a supported separator; "
      "parts of the query may be stripped when parsed\n";
  const std::string panic = stamp + "http: panic serving 192.0.2.1:1234: boom\n";
  // Only the known start is compared, as the stack behind it differs between builds. ASSERT also
  // guards the substr() below, which needs a log at least this long.
  ASSERT_EQ(run.Log.compare(0, semicolon.size(), semicolon), 0) << run.Log;
  ASSERT_EQ(run.Log.compare(semicolon.size(), panic.size(), panic), 0) << run.Log;
  // The stack follows, innermost first: where the abort was raised.
  const std::string stack = run.Log.substr(semicolon.size() + panic.size());
  EXPECT_TRUE(stack.starts_with("tallycard::http::abortHandler(")) << stack;
}

}  // namespace
}  // namespace tallycard::http
