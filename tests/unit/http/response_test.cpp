/*
 * Runs small handlers against a Response and compares the exact bytes it leaves in a
 * ConnectionOutput, plus whether the connection must close. A handler sets fields and writes a
 * body, which is staged in a 2,048-byte buffer; the header is composed when that buffer overflows
 * or at finish(), and this moment decides between a length, chunks and a body ended by closing.
 * Many tests repeat answers with a shared LastResponse, whose kept head may be reused only where
 * the result is the same. Further tests cover memory reuse, aborts, logging, the header map and
 * date formatting.
 */
#include "http/response.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "http/abort.h"
#include "http/date.h"
#include "http/field_names.h"
#include "http/handler.h"
#include "http/last_response.h"
#include "log_capture.h"

namespace tallycard::http {
namespace {

constexpr std::string_view kDate = "Sun, 20 Dec 2026 05:42:04 GMT";
// 29 bytes long, which is the Content-Length many expected answers carry.
constexpr std::string_view kHello = "This is temporary here, hello";

using HandlerBody = std::function<void(ResponseWriter&)>;

// What a client would see: the bytes, and whether the connection ends after them.
struct Outcome {
  std::string Bytes;
  bool Close = false;
};

// Runs one handler on a fresh output. Date, logger and kept response are overwritten here, so the
// case tables need to describe nothing but the request.
Outcome respond(ResponseFacts facts, const HandlerBody& handler, log::Logger* logger = nullptr,
                LastResponse* last = nullptr) {
  facts.Date = kDate;
  facts.Log = logger;
  facts.LastAnswer = last;
  ConnectionOutput output;
  Response response(output, facts);
  handler(response);
  // A small body is still staged without a header until this call, so the bytes and closeAfter()
  // are read after it.
  response.finish();
  return {output.flatten(), response.closeAfter()};
}

// The defaults describe a GET over HTTP/1.1 that leaves the connection open; the other constants
// name just what differs from that.
constexpr ResponseFacts kGet11{};

// Each answer of `sequence` in turn, with one last response kept across
// them as a worker keeps it, must come out as it does without it.
void expectSameWithLastKept(std::span<const HandlerBody> sequence) {
  LastResponse lastAnswer;
  for (std::size_t i = 0; i < sequence.size(); ++i) {
    SCOPED_TRACE(i);
    const Outcome want = respond(kGet11, sequence[i]);
    const Outcome got = respond(kGet11, sequence[i], nullptr, &lastAnswer);
    EXPECT_EQ(got.Bytes, want.Bytes);
    EXPECT_EQ(got.Close, want.Close);
  }
}
constexpr ResponseFacts kHead11{.Request = {.Head = true}};
// Plain HTTP/1.0 closes by default, which is why WantsClose is set along with the version.
constexpr ResponseFacts kGet10{.Request = {.Http11 = false, .WantsClose = true}};
constexpr ResponseFacts kGet10KeepAlive{.Request = {.Http11 = false, .Wants10KeepAlive = true}};
constexpr ResponseFacts kHead10KeepAlive{
    .Request = {.Head = true, .Http11 = false, .Wants10KeepAlive = true}};
constexpr ResponseFacts kGet11Close{.Request = {.WantsClose = true}};

std::string repeated(std::string_view unit, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += unit;
  return out;
}

// 3,000 bytes of a page: detected as HTML, too long for the buffer.
const std::string kPage = "<!DOCTYPE html>\n" + std::string(2984, 'x');
const std::string kText3000(3000, 't');
// Exactly the buffer's size, so it can still be measured at the end and get a length. One byte
// more, as in kText2049, forces the header out early.
const std::string kText2048(2048, 'u');
const std::string kText2049(2049, 'v');

TEST(ResponseTest, FramesEachHandlerBehaviour) {
  // `Want` is the complete output, so a change in field order or chunk limits fails a case. Chunk
  // sizes are in hex: 800 is 2,048, a full buffer, and bb8 is 3,000, a large write that met an
  // empty buffer and left as a single chunk.
  const struct {
    std::string_view Name;
    ResponseFacts Facts;
    HandlerBody Handler;
    std::string Want;
    bool WantClose;
  } kCases[] = {
      {"29 bytes get a length and a detected type", kGet11,
       [](ResponseWriter& w) { w.write(kHello); },
       "HTTP/1.1 200 OK\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\nContent-Length: 29\r\n"
       "Content-Type: text/plain; charset=utf-8\r\n\r\nThis is temporary here, hello",
       false},
      {"HEAD keeps the length and drops the body", kHead11,
       [](ResponseWriter& w) { w.write(kHello); },
       "HTTP/1.1 200 OK\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\nContent-Length: 29\r\n"
       "Content-Type: text/plain; charset=utf-8\r\n\r\n",
       false},
      {"HEAD that wrote nothing gets no length", kHead11, [](ResponseWriter&) {},
       "HTTP/1.1 200 OK\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\n\r\n", false},
      {"an empty write sets the status", kGet11,
       [](ResponseWriter& w) {
         // Even without bytes, a write fixes the status at 200, so the 404 after it comes too late
         // and is ignored.
         w.write("");
         w.writeHeader(404);
       },
       "HTTP/1.1 200 OK\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\nContent-Length: 0\r\n\r\n",
       false},
      {"GET that wrote nothing gets length 0", kGet11, [](ResponseWriter&) {},
       "HTTP/1.1 200 OK\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\nContent-Length: 0\r\n\r\n",
       false},
      {"exactly the buffer still gets a length", kGet11,
       [](ResponseWriter& w) { w.write(kText2048); },
       "HTTP/1.1 200 OK\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\nContent-Length: 2048\r\n"
       "Content-Type: text/plain; charset=utf-8\r\n\r\n" + kText2048,
       false},
      {"one large write is one chunk", kGet11, [](ResponseWriter& w) { w.write(kPage); },
       "HTTP/1.1 200 OK\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\n"
       "Content-Type: text/html; charset=utf-8\r\nTransfer-Encoding: chunked\r\n\r\n"
       "bb8\r\n" + kPage + "\r\n0\r\n\r\n",
       false},
      {"the buffer fills, flushes as one chunk, the rest follows at return", kGet11,
       [](ResponseWriter& w) {
         // The second write tops the buffer up with 1,948 bytes (100 + 1,948 = 2,048) and sends it
         // as chunk 800; the other 1,052 bytes make chunk 41c.
         w.write(std::string(100, 'a'));
         w.write(std::string(3000, 'b'));
       },
       "HTTP/1.1 200 OK\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\n"
       "Content-Type: text/plain; charset=utf-8\r\nTransfer-Encoding: chunked\r\n\r\n"
       "800\r\n" + std::string(100, 'a') + std::string(1948, 'b') + "\r\n"
       "41c\r\n" + std::string(1052, 'b') + "\r\n0\r\n\r\n",
       false},
      {"small writes go out in buffer-sized chunks", kGet11,
       [](ResponseWriter& w) {
         // The first chunk takes two writes and 48 bytes of the third. The second takes the 952
         // left of it, the fourth write and 96 bytes of the fifth, again 2,048. The last 904 bytes
         // are chunk 388.
         for (int i = 0; i < 5; ++i) w.write(std::string(1000, static_cast<char>('0' + i)));
       },
       "HTTP/1.1 200 OK\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\n"
       "Content-Type: text/plain; charset=utf-8\r\nTransfer-Encoding: chunked\r\n\r\n"
       "800\r\n" + std::string(1000, '0') + std::string(1000, '1') + std::string(48, '2') +
       "\r\n800\r\n" + std::string(952, '2') + std::string(1000, '3') + std::string(96, '4') +
       "\r\n388\r\n" + std::string(904, '4') + "\r\n0\r\n\r\n",
       false},
      {"short writes split at the buffer's end", kGet11,
       [](ResponseWriter& w) {
         // 204 whole writes make 2,040 bytes, so the next one is cut after its eighth digit. The
         // chunk behind starts with the "89" left over and holds 2 + 950 = 952 bytes, 3b8 in hex.
         for (int i = 0; i < 300; ++i) w.write("0123456789");
       },
       "HTTP/1.1 200 OK\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\n"
       "Content-Type: text/plain; charset=utf-8\r\nTransfer-Encoding: chunked\r\n\r\n"
       "800\r\n" + repeated("0123456789", 204) + "01234567"
       "\r\n3b8\r\n89" + repeated("0123456789", 95) + "\r\n0\r\n\r\n",
       false},
      {"static and copied bytes share a chunk", kGet11,
       [](ResponseWriter& w) {
         // The three pieces give 9 bytes, so 2,039 of the c's fill the first chunk and 961 (3c1)
         // follow. The type is detected over static and copied bytes together.
         w.writeStatic("<p>");
         w.write("ab");
         w.writeStatic("</p>");
         w.write(std::string(3000, 'c'));
       },
       "HTTP/1.1 200 OK\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\n"
       "Content-Type: text/html; charset=utf-8\r\nTransfer-Encoding: chunked\r\n\r\n"
       "800\r\n<p>ab</p>" + std::string(2039, 'c') + "\r\n3c1\r\n" + std::string(961, 'c') +
       "\r\n0\r\n\r\n",
       false},
      {"short writes up to a declared length; one more is refused, then close", kGet11,
       [](ResponseWriter& w) {
         // With a length declared, the body passes the buffer without chunk lines. The 300 writes
         // fill the 3,000 bytes exactly, so the "!" is refused and the connection closes
         // afterwards.
         w.header().set("Content-Length", "3000");
         for (int i = 0; i < 300; ++i) w.write("0123456789");
         w.write("!");
       },
       "HTTP/1.1 200 OK\r\nContent-Length: 3000\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\n"
       "Content-Type: text/plain; charset=utf-8\r\n\r\n" + repeated("0123456789", 300),
       true},
      {"HTTP/1.0 small body: length, then close", kGet10,
       [](ResponseWriter& w) { w.write(kHello); },
       "HTTP/1.1 200 OK\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\nContent-Length: 29\r\n"
       "Content-Type: text/plain; charset=utf-8\r\n\r\nThis is temporary here, hello",
       true},
      {"HTTP/1.0 large body: unframed, then close", kGet10,
       [](ResponseWriter& w) { w.write(kText3000); },
       "HTTP/1.1 200 OK\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\n"
       "Content-Type: text/plain; charset=utf-8\r\n\r\n" + kText3000,
       true},
      {"HTTP/1.0 keep-alive with a length stays open", kGet10KeepAlive,
       [](ResponseWriter& w) { w.write(kHello); },
       "HTTP/1.1 200 OK\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\nContent-Length: 29\r\n"
       "Content-Type: text/plain; charset=utf-8\r\nConnection: keep-alive\r\n\r\n"
       "This is temporary here, hello",
       false},
      {"HTTP/1.0 keep-alive without a length closes", kGet10KeepAlive,
       [](ResponseWriter& w) { w.write(kText3000); },
       "HTTP/1.1 200 OK\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\n"
       "Content-Type: text/plain; charset=utf-8\r\n\r\n" + kText3000,
       true},
      {"HTTP/1.0 keep-alive HEAD stays open without a length", kHead10KeepAlive,
       [](ResponseWriter& w) { w.write(kText3000); },
       "HTTP/1.1 200 OK\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\n"
       "Content-Type: text/plain; charset=utf-8\r\nConnection: keep-alive\r\n\r\n",
       false},
      {"HEAD past the buffer: neither length nor chunks, stays open", kHead11,
       [](ResponseWriter& w) { w.write(kPage); },
       "HTTP/1.1 200 OK\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\n"
       "Content-Type: text/html; charset=utf-8\r\n\r\n",
       false},
      {"HEAD with a declared length keeps it", kHead11,
       [](ResponseWriter& w) {
         // A HEAD answer has no body to fall short, so writing 3,000 of 5,000 declared bytes
         // neither changes the length nor closes the connection.
         w.header().set("Content-Length", "5000");
         w.write(kText3000);
       },
       "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\n"
       "Content-Type: text/plain; charset=utf-8\r\n\r\n",
       false},
      {"304 drops the body and the entity headers", kGet11,
       [](ResponseWriter& w) {
         // A 304 loses both its type and its length but keeps the Etag. The body is discarded
         // without closing, as nothing on the wire is incomplete.
         w.header().set("Content-Type", "text/css");
         w.header().set("Content-Length", "12");
         w.header().set("Etag", "\"x\"");
         w.writeHeader(304);
         w.write("hello!\nyoyo\n");
       },
       "HTTP/1.1 304 Not Modified\r\nEtag: \"x\"\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\n\r\n",
       false},
      {"204 drops the body and any length", kGet11,
       [](ResponseWriter& w) {
         // Unlike the 304, a 204 keeps the type the handler set and loses only the length.
         w.header().set("Content-Type", "text/plain");
         w.header().set("Content-Length", "3");
         w.writeHeader(204);
         w.write("abc");
       },
       "HTTP/1.1 204 No Content\r\nContent-Type: text/plain\r\n"
       "Date: Sun, 20 Dec 2026 05:42:04 GMT\r\n\r\n",
       false},
      {"declared length: no chunks past the buffer", kGet11,
       [](ResponseWriter& w) {
         // The lower-case name is stored as Content-Length, so it still counts as the declared
         // length and comes out in its canonical form.
         w.header().set("content-length", "3000");
         w.write(kText3000);
       },
       "HTTP/1.1 200 OK\r\nContent-Length: 3000\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\n"
       "Content-Type: text/plain; charset=utf-8\r\n\r\n" + kText3000,
       false},
      {"a write past the declared length is dropped whole, then close", kGet11,
       [](ResponseWriter& w) {
         w.header().set("Content-Length", "5");
         w.write("abc");
         // 3 + 4 = 7 passes the declared 5, so none of the four bytes go out, not even the two
         // that would fit. The count stays at 7, which makes the next write fail too.
         w.write("defg");
         w.write("de");  // would fit, but the refused write still counts
       },
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\n"
       "Content-Type: text/plain; charset=utf-8\r\n\r\nabc",
       true},
      {"fewer bytes than declared close the connection", kGet11,
       [](ResponseWriter& w) {
         // A client would go on waiting for the five bytes that never come; ending the connection
         // is the one way to tell it that the body is over.
         w.header().set("Content-Length", "10");
         w.write("hello");
       },
       "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\n"
       "Content-Type: text/plain; charset=utf-8\r\n\r\nhello",
       true},
      {"handler headers sorted by key, then the server's own", kGet11,
       [](ResponseWriter& w) {
         // Names are made canonical before they are sorted, so "x-a" and "X-A" are one key, and
         // its two values keep the order in which they were added. Date, Content-Length and the
         // detected type follow the handler's own fields.
         w.header().set("x-b", "2");
         w.header().set("Accept-Ranges", "bytes");
         w.header().add("X-A", "1");
         w.header().add("x-a", "one more");
         w.write("<html>");
       },
       "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nX-A: 1\r\nX-A: one more\r\nX-B: 2\r\n"
       "Date: Sun, 20 Dec 2026 05:42:04 GMT\r\nContent-Length: 6\r\n"
       "Content-Type: text/html; charset=utf-8\r\n\r\n<html>",
       false},
      {"a handler's type and date are kept, nothing detected", kGet11,
       [](ResponseWriter& w) {
         // With a type set, the "<html>" body is not looked at, and the handler's Date stands in
         // place of the server's. The length is still added, since the handler gave none.
         w.header().set("Content-Type", "text/css; charset=utf-8");
         w.header().set("Date", "yesterday");
         w.write("<html>");
       },
       "HTTP/1.1 200 OK\r\nContent-Type: text/css; charset=utf-8\r\nDate: yesterday\r\n"
       "Content-Length: 6\r\n\r\n<html>",
       false},
      {"an encoded body is not sniffed", kGet11,
       [](ResponseWriter& w) {
         // A type detected here would describe the compressed bytes rather than the content, so
         // the answer goes out without a Content-Type.
         w.header().set("Content-Encoding", "gzip");
         w.write("\x1f\x8b\x08");
       },
       "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\n"
       "Content-Length: 3\r\n\r\n\x1f\x8b\x08",
       false},
      {"a client that asked to close is told so", kGet11Close,
       [](ResponseWriter& w) { w.write(kHello); },
       "HTTP/1.1 200 OK\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\nContent-Length: 29\r\n"
       "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
       "This is temporary here, hello",
       true},
      {"a handler's Connection: close stays its own", kGet11,
       [](ResponseWriter& w) {
         // The handler's field is not repeated by the server, but it still has the effect of
         // closing the connection.
         w.header().set("Connection", "close");
         w.header().set("Content-Length", "0");
         w.writeHeader(400);
       },
       "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n"
       "Date: Sun, 20 Dec 2026 05:42:04 GMT\r\n\r\n",
       true},
      {"an unread body after 100-continue closes", {.Request = {.UnreadContinueBody = true}},
       [](ResponseWriter& w) { w.write(kHello); },
       "HTTP/1.1 200 OK\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\nContent-Length: 29\r\n"
       "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
       "This is temporary here, hello",
       true},
      {"a body too large to skip closes, on HTTP/1.0 keep-alive too",
       {.Request = {.Http11 = false, .Wants10KeepAlive = true, .BodyTooLarge = true}},
       [](ResponseWriter& w) { w.write(kHello); },
       "HTTP/1.1 200 OK\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\nContent-Length: 29\r\n"
       "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
       "This is temporary here, hello",
       true},
      {"a code without a reason phrase", kGet11, [](ResponseWriter& w) { w.writeHeader(299); },
       "HTTP/1.1 299 status code 299\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\n"
       "Content-Length: 0\r\n\r\n",
       false},
      {"an interim answer goes first, the final one follows", kGet11,
       [](ResponseWriter& w) {
         w.header().set("Link", "</static/public/out.css>; rel=preload");
         // An interim status sends the fields set so far and leaves the final status open. The
         // write below therefore still answers 200, and Link, which remains in the map, goes out a
         // second time.
         w.writeHeader(103);
         w.write("ok");
       },
       "HTTP/1.1 103 Early Hints\r\nLink: </static/public/out.css>; rel=preload\r\n\r\n"
       "HTTP/1.1 200 OK\r\nLink: </static/public/out.css>; rel=preload\r\n"
       "Date: Sun, 20 Dec 2026 05:42:04 GMT\r\nContent-Length: 2\r\n"
       "Content-Type: text/plain; charset=utf-8\r\n\r\nok",
       false},
      {"line breaks in a value cannot start a header", kGet11,
       [](ResponseWriter& w) {
         // The carriage return and the line feed each become a blank, hence the two blanks in the
         // expected value, and the blanks at both ends are trimmed. The name with a blank in it is
         // not a token, so the whole field is left out.
         w.header().set("Location", " /a\r\nSet-Cookie: x=1 ");
         w.header().set("Bad Name", "dropped");
         w.writeHeader(301);
       },
       "HTTP/1.1 301 Moved Permanently\r\nLocation: /a  Set-Cookie: x=1\r\n"
       "Date: Sun, 20 Dec 2026 05:42:04 GMT\r\nContent-Length: 0\r\n\r\n",
       false},
      {"headers changed after writeHeader do not count", kGet11,
       [](ResponseWriter& w) {
         w.header().set("X-Before", "1");
         w.writeHeader(200);
         // The map stays readable and writable after writeHeader(), but the answer uses the fields
         // as they stood at that call: X-Before is sent although deleted below, and X-After is
         // not.
         EXPECT_EQ(w.header().get("X-Before"), "1");
         w.header().set("X-After", "2");
         w.header().del("X-Before");
       },
       "HTTP/1.1 200 OK\r\nX-Before: 1\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\n"
       "Content-Length: 0\r\n\r\n",
       false},
      {"transfer coding identity: unframed, then close", kGet11,
       [](ResponseWriter& w) {
         // The identity coding turns chunking off, and the field itself is not sent. The 3,000
         // bytes outgrow the buffer without a length, so closing marks the end of the body; no
         // type is detected either.
         w.header().set("Transfer-Encoding", "identity");
         w.write(kText3000);
       },
       "HTTP/1.1 200 OK\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\nConnection: close\r\n\r\n" +
           kText3000,
       true},
      {"the error answer", kGet11,
       [](ResponseWriter& w) {
         // writeError() must drop this length, or the answer would promise 100 bytes. Its text is
         // 18 characters and a line feed, which gives the 19 expected.
         w.header().set("Content-Length", "100");
         writeError(w, "404 page not found", 404);
       },
       "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\n"
       "X-Content-Type-Options: nosniff\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\n"
       "Content-Length: 19\r\n\r\n404 page not found\n",
       false},
  };
  // Kept across the cases, as a worker keeps it across its answers.
  LastResponse lastAnswer;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Name);
    // Without the last response kept, then with it: the second answer
    // follows one just like it, whose framing and head it reuses. Each
    // must come out the same, the close too.
    const struct {
      const char* Name;
      LastResponse* Kept;
    } rounds[] = {{"without", nullptr}, {"first", &lastAnswer}, {"repeated", &lastAnswer}};
    // The "first" round also follows the previous case's answer, usually a different one, so a
    // kept head that does not fit has to be turned down there.
    for (const auto& round : rounds) {
      SCOPED_TRACE(round.Name);
      const Outcome got = respond(c.Facts, c.Handler, nullptr, round.Kept);
      EXPECT_EQ(got.Bytes, c.Want);
      EXPECT_EQ(got.Close, c.WantClose);
    }
  }
}

TEST(ResponseTest, KeptResponseFollowsTheHandlersFields) {
  // One stylesheet's answers, then one whose field differs by a byte, then
  // one with a field more: each keyed on the fields, none given the last
  // head unless they match it exactly.
  const auto answer = [](std::string_view type, bool extra) {
    // Captures by value, because the returned handler runs after answer() has ended.
    return [type, extra](ResponseWriter& w) {
      w.header().set("Accept-Ranges", "bytes");
      w.header().set("Content-Length", "5");
      w.header().set("Content-Type", std::string(type));
      if (extra) w.header().set("X-Extra", "1");
      w.write("a{b}\n");
    };
  };
  // In turn: a repeat that may reuse the head, a type of equal length that differs in its last
  // letter, one field more, the first answer again after the change, and a repeat of that.
  const HandlerBody sequence[] = {
      answer("text/css", false), answer("text/css", false), answer("text/csv", false),
      answer("text/csv", true),  answer("text/css", false), answer("text/css", false),
  };
  expectSameWithLastKept(sequence);
  // Guards the comparison itself, which would also pass if both runs gave the same wrong type.
  EXPECT_NE(respond(kGet11, sequence[2]).Bytes.find("text/csv"), std::string::npos);
}

TEST(ResponseTest, KeptResponseFollowsTheBytesThatDecidedTheType) {
  // A detected type is reused on the bytes that decided it: a page whose
  // markup starts the same but differs after, as every page does, takes
  // the kept head; a body whose type rests on all its bytes (text, then a
  // binary byte past the same start) is detected anew.
  const auto body = [](std::string text) {
    return [text = std::move(text)](ResponseWriter& w) { w.write(text); };
  };
  // Bodies 2 to 6, counted from 0, are 36 bytes long, and the first two and last two are 3,000, so
  // length alone cannot tell them apart. In body 4 an "x" follows "html" where a blank or ">"
  // would end the tag, which makes it plain text; body 8 hides its binary byte behind 15 letters.
  const HandlerBody sequence[] = {
      body(kPage),
      body("<!DOCTYPE html>\n" + std::string(2984, 'y')),
      body("<!DOCTYPE html>\n" + std::string(20, 'z')),
      body("<!DOCTYPE html>\n" + std::string(20, 'w')),
      body("<!DOCTYPE htmlx" + std::string(21, 'w')),
      body("<!DOCTYPE htm\x01" + std::string(22, 'w')),
      body("<!DOCTYPE html>\n" + std::string(20, 'w')),
      body(kText3000),
      body(std::string(15, 't') + '\x01' + std::string(2984, 't')),
  };
  expectSameWithLastKept(sequence);
  // Confirms that the tricky bodies really have the types they stand for, besides matching the run
  // without a kept response.
  EXPECT_NE(respond(kGet11, sequence[8]).Bytes.find("application/octet-stream"), std::string::npos);
  EXPECT_NE(respond(kGet11, sequence[4]).Bytes.find("text/plain"), std::string::npos);
}

TEST(ResponseTest, FieldListsGoBackToTheWorker) {
  // The header's room comes from the worker's spares and goes back to them,
  // so that the next response's fields need no new list.
  FieldListSpares spares;
  const void* rooms[2] = {};
  // Each round's Response is destroyed before the next one starts, which gives its list a chance
  // to return to the spares.
  for (const void*& room : rooms) {
    ConnectionOutput output;
    Response response(output, {.Date = kDate, .FieldLists = &spares});
    response.header().set("Content-Type", "text/css");
    // Read after set(), once the list has storage. The same address in both rounds means that the
    // second response took over the first one's memory.
    room = response.header().fields().data();
    response.write("a{}");
    response.finish();
  }
  // Where spares are not kept, the allocator may return any address, so the two are compared only
  // when reuse is on.
  if (reuse::kKeepSpares) {
    EXPECT_EQ(rooms[1], rooms[0]);
  }
  // The list waiting in the spares has capacity exactly when the build keeps them; otherwise
  // take() hands out an empty one.
  EXPECT_EQ(spares.take().capacity() > 0, reuse::kKeepSpares);
}

TEST(ResponseTest, StaticBytesGoOutByReference) {
  // A tree file: 5,000 bytes that live as long as the process.
  static const std::string kFile = repeated("font", 1250);
  for (const bool chunked : {true, false}) {
    SCOPED_TRACE(chunked ? "chunked" : "declared length");
    ConnectionOutput output;
    Response response(output, {.Date = kDate});
    // 12 + 5,000 bytes; declaring them avoids chunk lines, so both ways of framing are checked for
    // copies.
    if (!chunked) response.header().set("Content-Length", "5012");
    response.writeStatic(std::string_view(kFile).substr(0, 12));
    response.writeStatic(kFile);
    response.finish();
    bool sawFile = false;
    output.visit([&](std::string_view piece) {
      // A piece whose address lies inside kFile was queued by reference. A copy would have the
      // same bytes but lie elsewhere, so comparing content could not show the difference.
      if (piece.data() >= kFile.data() && piece.data() < kFile.data() + kFile.size()) {
        sawFile = true;
      }
    });
    EXPECT_TRUE(sawFile);
    const std::string head = chunked ? "HTTP/1.1 200 OK\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\n"
                                       "Content-Type: text/plain; charset=utf-8\r\n"
                                       "Transfer-Encoding: chunked\r\n\r\n"
                                     : "HTTP/1.1 200 OK\r\nContent-Length: 5012\r\n"
                                       "Date: Sun, 20 Dec 2026 05:42:04 GMT\r\n"
                                       "Content-Type: text/plain; charset=utf-8\r\n\r\n";
    // 12 bytes buffered, then 5,000 more: the buffer fills to 2,048 and
    // goes out, then the remaining 2,964 follow straight away.
    const std::string body = chunked ? "800\r\n" + kFile.substr(0, 12) + kFile.substr(0, 2036) +
                                           "\r\nb94\r\n" + kFile.substr(2036) + "\r\n0\r\n\r\n"
                                     : kFile.substr(0, 12) + kFile;
    EXPECT_EQ(output.flatten(), head + body);
  }
}

// Heads repeat from answer to answer on a worker; each still follows what
// it is composed from, the Date text too, which its cache rewrites in place.
// The body a type is detected from lies in the buffer the head is then
// written into; a head that makes the buffer move must not read the body
// where it was (the sanitizer build sees it). Answers of every length
// pile up in one output, as a connection's pipelined answers do, so that
// some head lands where the buffer must grow.
TEST(ResponseTest, AHeadThatMovesTheBufferedBodyStillFollowsIt) {
  // Declared outside the loop and not cleared, so it grows to more than 600,000 body bytes and has
  // to move its storage on the way.
  ConnectionOutput output;
  LastResponse lastAnswer;
  std::string want;
  for (std::size_t length = 1; length <= 1100; ++length) {
    ResponseFacts facts = kGet11;
    facts.Date = kDate;
    facts.LastAnswer = &lastAnswer;
    // Gone at the end of the round, while the output is read after the loop, so write() has to
    // copy these bytes. At 1,100 bytes at most they fit the buffer, and each answer gets a length.
    const std::string body(length, 'a');
    Response response(output, facts);
    response.write(body);
    response.finish();
    want += "HTTP/1.1 200 OK\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\nContent-Length: " +
            std::to_string(length) + "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body;
  }
  EXPECT_EQ(output.flatten(), want);
}

TEST(ResponseTest, EachHeadFollowsItsOwnAnswer) {
  // A writable array: the date can change while its address and length remain the same, so a kept
  // head that compared just the view's pointer and size would miss it.
  char date[] = "Sun, 20 Dec 2026 05:42:04 GMT";
  LastResponse lastAnswer;
  const auto answer = [&date, &lastAnswer](ResponseFacts facts, const HandlerBody& handler) {
    facts.Date = std::string_view(date, kHttpDateLength);
    facts.LastAnswer = &lastAnswer;
    ConnectionOutput output;
    Response response(output, facts);
    handler(response);
    response.finish();
    return output.flatten();
  };
  const auto hello = [](ResponseWriter& w) { w.writeStatic(kHello); };
  const std::string helloAt04 =
      "HTTP/1.1 200 OK\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\nContent-Length: 29\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n\r\nThis is temporary here, hello";
  const std::string helloAt05 =
      "HTTP/1.1 200 OK\r\nDate: Sun, 20 Dec 2026 05:42:05 GMT\r\nContent-Length: 29\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n\r\nThis is temporary here, hello";
  // The third in a row is the last one's head and body in one copy.
  for (int round = 0; round < 3; ++round) EXPECT_EQ(answer(kGet11, hello), helloAt04);
  // Index 24 is the last digit of the seconds, which turns :04 into :05.
  date[24] = '5';
  EXPECT_EQ(answer(kGet11, hello), helloAt05);
  // From here on each answer differs from the one before in one or more of the things a head
  // depends on: length, detected type, the client's wish to close, status and the handler's
  // fields.
  EXPECT_EQ(answer(kGet11, [](ResponseWriter& w) { w.write("hello!"); }),
            "HTTP/1.1 200 OK\r\nDate: Sun, 20 Dec 2026 05:42:05 GMT\r\nContent-Length: 6\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n\r\nhello!");
  // As long as the last body, but of another type.
  EXPECT_EQ(answer(kGet11, [](ResponseWriter& w) { w.write("<b>hi!"); }),
            "HTTP/1.1 200 OK\r\nDate: Sun, 20 Dec 2026 05:42:05 GMT\r\nContent-Length: 6\r\n"
            "Content-Type: text/html; charset=utf-8\r\n\r\n<b>hi!");
  EXPECT_EQ(answer(kGet11, [](ResponseWriter& w) { w.write("<p>hello</p>"); }),
            "HTTP/1.1 200 OK\r\nDate: Sun, 20 Dec 2026 05:42:05 GMT\r\nContent-Length: 12\r\n"
            "Content-Type: text/html; charset=utf-8\r\n\r\n<p>hello</p>");
  EXPECT_EQ(answer(kGet11Close, hello),
            "HTTP/1.1 200 OK\r\nDate: Sun, 20 Dec 2026 05:42:05 GMT\r\nContent-Length: 29\r\n"
            "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
            "This is temporary here, hello");
  EXPECT_EQ(answer(kGet11, [](ResponseWriter& w) { w.writeHeader(404); }),
            "HTTP/1.1 404 Not Found\r\nDate: Sun, 20 Dec 2026 05:42:05 GMT\r\n"
            "Content-Length: 0\r\n\r\n");
  EXPECT_EQ(answer(kGet11, [](ResponseWriter& w) {
              w.header().set("X-Kind", "greeting");
              w.writeStatic(kHello);
            }),
            "HTTP/1.1 200 OK\r\nX-Kind: greeting\r\nDate: Sun, 20 Dec 2026 05:42:05 GMT\r\n"
            "Content-Length: 29\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
            "This is temporary here, hello");
  // Back to the plain hello after the others. The first round must not inherit X-Kind, and the
  // next two may reuse the head again.
  for (int round = 0; round < 3; ++round) EXPECT_EQ(answer(kGet11, hello), helloAt05);
  // As long as the hello, of the same type, kept elsewhere.
  static constexpr std::string_view kHowdy = "This is temporary here, howdy";
  // Nothing but the body's content and address differs from the hello, so the head may be reused
  // while the old body may not be sent along with it.
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(answer(kGet11, [](ResponseWriter& w) { w.writeStatic(kHowdy); }),
              "HTTP/1.1 200 OK\r\nDate: Sun, 20 Dec 2026 05:42:05 GMT\r\nContent-Length: 29\r\n"
              "Content-Type: text/plain; charset=utf-8\r\n\r\nThis is temporary here, howdy");
  }
  EXPECT_EQ(answer(kGet11, hello), helloAt05);
}

TEST(ResponseTest, KeptHeadLeavesWithTheFirstChunk) {
  // A page's way of writing: into the room first, then a piece too large
  // for what is left of it.
  const HandlerBody page = [](ResponseWriter& w) {
    // The room is part of the response's own buffer; bytes placed there count as body only once
    // commitBody() says how many, here the 16 of the doctype line.
    std::span<char> room = w.bodyRoom();
    std::memcpy(room.data(), "<!DOCTYPE html>\n", 16);
    w.commitBody(16);
    // With 16 bytes staged, 2,032 are free, so these 4,000 overflow the buffer and force the
    // header out before the handler returns.
    w.write(std::string(4000, 'p'));
  };
  const struct {
    const char* Name;
    ResponseFacts Facts;
  } kFramings[] = {
      {"chunked", kGet11}, {"HEAD", kHead11}, {"unframed", kGet10}, {"1.0 kept alive", kGet10KeepAlive}};
  for (const auto& framing : kFramings) {
    SCOPED_TRACE(framing.Name);
    const Outcome want = respond(framing.Facts, page);
    LastResponse lastAnswer;
    // Round 0 starts with nothing kept and fills it; the later rounds may take the kept head, and
    // must still give the same bytes and the same closing.
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      const Outcome got = respond(framing.Facts, page, nullptr, &lastAnswer);
      EXPECT_EQ(got.Bytes, want.Bytes);
      EXPECT_EQ(got.Close, want.Close);
    }
  }
  // Found the same, the head is written into the room kept before the
  // copies: head, chunks and end leave as one piece.
  LastResponse lastAnswer;
  // Run for its effect on lastAnswer, so that the response below finds an answer like its own.
  respond(kGet11, page, nullptr, &lastAnswer);
  ConnectionOutput output;
  Response response(output, {.Date = kDate, .LastAnswer = &lastAnswer});
  page(response);
  response.finish();
  std::size_t pieces = 0;
  output.visit([&pieces](std::string_view) { ++pieces; });
  // A single piece means that head, chunk lines, body and end lie next to each other in memory.
  EXPECT_EQ(pieces, 1u);
  EXPECT_EQ(output.flatten(), respond(kGet11, page).Bytes);
}

TEST(ResponseTest, AbortKeepsOnlyWhatLeftTheBuffer) {
  ConnectionOutput output;
  Response response(output, {.Date = kDate});
  // One byte more than the buffer holds, so it leaves at once as chunk 801, header included. The
  // 14 bytes after it stay staged and can still be dropped.
  response.write(kText2049);
  response.write("still buffered");
  const std::size_t held = output.held();
  // Takes back the staged bytes and adds no closing "0" chunk, so the client can tell that the
  // body was cut short.
  response.dropBuffered();
  // The dropped bytes give their memory back, with the room kept before
  // them for a chunk line.
  EXPECT_EQ(output.held(), held - 14 - 5);
  EXPECT_EQ(output.flatten(),
            "HTTP/1.1 200 OK\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\n"
            "Content-Type: text/plain; charset=utf-8\r\nTransfer-Encoding: chunked\r\n\r\n"
            "801\r\n" + kText2049 + "\r\n");
}

TEST(ResponseTest, BufferOutlastsTheSendingOfEarlierAnswers) {
  // While an answer waits for its request's body, the connection sends
  // the answers before it and empties the output.
  ConnectionOutput output;
  {
    Response earlier(output, {.Date = kDate});
    earlier.write(kHello);
    earlier.finish();
  }
  // Created once `earlier` is finished and destroyed; both use the same output, one behind the
  // other.
  Response response(output, {.Date = kDate});
  response.write(std::string(100, 'a'));
  EXPECT_EQ(output.flatten(),
            "HTTP/1.1 200 OK\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\nContent-Length: 29\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n\r\nThis is temporary here, hello");
  // Empties the output while 100 bytes of the open response are staged and not yet part of what
  // flatten() returned. They must survive this, as the final comparison shows.
  output.clear();
  response.write("b");
  // 100 + 1 bytes are staged, so 1,947 of these complete the 2,048 and 1,053 (41d in hex) are left
  // for the last chunk.
  response.write(std::string(3000, 'c'));
  response.finish();
  EXPECT_EQ(output.flatten(),
            "HTTP/1.1 200 OK\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\n"
            "Content-Type: text/plain; charset=utf-8\r\nTransfer-Encoding: chunked\r\n\r\n"
            "800\r\n" + std::string(100, 'a') + "b" + std::string(1947, 'c') + "\r\n"
            "41d\r\n" + std::string(1053, 'c') + "\r\n0\r\n\r\n");
}

TEST(ResponseTest, RoomIsWhatTheBufferWouldStage) {
  // `Before` puts the response into a state and `Want` is the room left in it: 2,048 less the 29
  // staged bytes is 2,019, and 10 declared less 3 written is 7. HEAD has room until its header is
  // composed, since the staged bytes still decide length and type; after that they would serve
  // nothing.
  const struct {
    std::string_view Name;
    ResponseFacts Facts;
    HandlerBody Before;
    std::size_t Want;
  } kCases[] = {
      {"an empty buffer", kGet11, [](ResponseWriter&) {}, 2048},
      {"behind bytes written", kGet11, [](ResponseWriter& w) { w.writeStatic(kHello); }, 2019},
      {"a full buffer", kGet11, [](ResponseWriter& w) { w.write(kText2048); }, 0},
      {"up to the declared length", kGet11,
       [](ResponseWriter& w) {
         w.header().set("Content-Length", "10");
         w.write("abc");
       },
       7},
      {"none after a write past the declared length", kGet11,
       [](ResponseWriter& w) {
         w.header().set("Content-Length", "5");
         // Six bytes against five declared: the write is refused, yet it counts, so nothing is
         // left to offer.
         w.write("abcdef");
       },
       0},
      {"none for a status without a body", kGet11, [](ResponseWriter& w) { w.writeHeader(304); }, 0},
      {"HEAD before its header is composed", kHead11, [](ResponseWriter&) {}, 2048},
      {"none for HEAD after it", kHead11, [](ResponseWriter& w) { w.write(kText3000); }, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Name);
    ResponseFacts facts = c.Facts;
    facts.Date = kDate;
    ConnectionOutput output;
    Response response(output, facts);
    c.Before(response);
    EXPECT_EQ(response.bodyRoom().size(), c.Want);
    EXPECT_NE(response.status(), 0);  // asking for room sets the status
  }
}

TEST(ResponseTest, BytesWrittenInPlaceGoOutAsIfWritten) {
  Outcome got = respond(kGet11, [](ResponseWriter& w) {
    std::span<char> room = w.bodyRoom();
    std::memset(room.data(), 'a', 100);
    // Makes the 100 bytes part of the body, so the write after it splits just as it does behind a
    // copied write: 1,948 bytes fill the buffer and 1,052 follow.
    w.commitBody(100);
    w.write(std::string(3000, 'b'));
  });
  EXPECT_EQ(got.Bytes,
            "HTTP/1.1 200 OK\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\n"
            "Content-Type: text/plain; charset=utf-8\r\nTransfer-Encoding: chunked\r\n\r\n"
            "800\r\n" + std::string(100, 'a') + std::string(1948, 'b') + "\r\n"
            "41c\r\n" + std::string(1052, 'b') + "\r\n0\r\n\r\n");

  // Room left unused leaves nothing behind: an abort after a large write
  // keeps exactly what went out.
  ConnectionOutput output;
  Response response(output, {.Date = kDate});
  response.bodyRoom();
  // Committing 0 gives the room back unused; the buffer still counts as empty, and the 3,000 bytes
  // below go out as one chunk, bb8.
  response.commitBody(0);
  response.write(kText3000);
  response.write("still buffered");
  response.dropBuffered();
  EXPECT_EQ(output.flatten(),
            "HTTP/1.1 200 OK\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\n"
            "Content-Type: text/plain; charset=utf-8\r\nTransfer-Encoding: chunked\r\n\r\n"
            "bb8\r\n" + kText3000 + "\r\n");
  EXPECT_GE(output.held(), output.size()) << "every byte queued is a copy the output holds";
}

TEST(ResponseTest, BodyFoundTooLargeAfterTheHandler) {
  // The connection learns of it only while skipping the body.
  const struct {
    std::string_view Name;
    HandlerBody Handler;
    std::string Want;
  } kCases[] = {
      {"header not yet composed: it says close", [](ResponseWriter& w) { w.write(kHello); },
       "HTTP/1.1 200 OK\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\nContent-Length: 29\r\n"
       "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
       "This is temporary here, hello"},
      {"header already out: the connection just closes",
       [](ResponseWriter& w) { w.write(kText3000); },
       "HTTP/1.1 200 OK\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\n"
       "Content-Type: text/plain; charset=utf-8\r\nTransfer-Encoding: chunked\r\n\r\n"
       "bb8\r\n" + kText3000 + "\r\n0\r\n\r\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Name);
    ConnectionOutput output;
    Response response(output, {.Date = kDate});
    c.Handler(response);
    // Has to come between the handler and finish(), as on a connection. A small answer has no
    // header yet and can still say close; 3,000 bytes have already sent theirs, so the body ends
    // normally and only closeAfter() reports it.
    response.requestBodyTooLarge();
    response.finish();
    EXPECT_EQ(output.flatten(), c.Want);
    EXPECT_TRUE(response.closeAfter());
  }
}

// A named function, so that the log can be searched for its name as the caller.
void writeHeaderTwice(ResponseWriter& response, int& secondLine) {
  response.writeHeader(404);
  // Records the line of the call right below; a line put between the two would make the expected
  // location wrong.
  secondLine = __LINE__ + 1;
  response.writeHeader(500);
}

TEST(ResponseTest, SuperfluousWriteHeaderIsLoggedAndIgnored) {
  testing::LogCapture log;
  int line = 0;
  const Outcome got =
      respond(kGet11, [&](ResponseWriter& w) { writeHeaderTwice(w, line); }, &log.logger());
  EXPECT_EQ(got.Bytes,
            "HTTP/1.1 404 Not Found\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\n"
            "Content-Length: 0\r\n\r\n");
  const std::string text = log.text();
  const std::string prefix = testing::capturedStamp() + "http: superfluous response.WriteHeader call from ";
  ASSERT_EQ(text.compare(0, prefix.size(), prefix), 0) << text;
  EXPECT_NE(text.find("writeHeaderTwice"), std::string::npos) << text;
  // The entry ends with the file and line of the second writeHeader() call, so renaming this file
  // would break the match.
  EXPECT_TRUE(text.ends_with(" (response_test.cpp:" + std::to_string(line) + ")\n")) << text;
}

TEST(ResponseTest, ErrorAnswerAfterTheBodyStartedNamesItsCaller) {
  testing::LogCapture log;
  int line = 0;
  const Outcome got = respond(
      kGet11,
      [&](ResponseWriter& w) {
        w.write("<!DOCTYPE html>");
        line = __LINE__ + 1;
        // The status was fixed at 200 by the write above, so the error text is simply added to the
        // page: 15 + 17 = 32 bytes. The log has to name this line, not the place inside
        // writeError() that sets the status.
        writeError(w, "template: failed", 500);
      },
      &log.logger());
  EXPECT_EQ(got.Bytes,
            "HTTP/1.1 200 OK\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\nContent-Length: 32\r\n"
            "Content-Type: text/html; charset=utf-8\r\n\r\n<!DOCTYPE html>template: failed\n");
  EXPECT_TRUE(log.text().ends_with(" (response_test.cpp:" + std::to_string(line) + ")\n"))
      << log.text();
}

TEST(ResponseTest, InvalidValuesAreLogged) {
  testing::LogCapture log;
  const Outcome got = respond(
      kGet11,
      [](ResponseWriter& w) {
        // A length that is not a number is logged and left out, and the server then measures the
        // body itself, giving 29.
        w.header().set("Content-Length", "12x");
        w.write(kHello);
      },
      &log.logger());
  EXPECT_EQ(got.Bytes,
            "HTTP/1.1 200 OK\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\nContent-Length: 29\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n\r\nThis is temporary here, hello");
  EXPECT_EQ(log.text(), testing::capturedStamp() + "http: invalid Content-Length of \"12x\"\n");
}

TEST(ResponseTest, DeclaredLengthMayLeadWithPlus) {
  testing::LogCapture log;
  const Outcome got = respond(
      kGet11,
      [](ResponseWriter& w) {
        // Read as 29, which matches the body, so the connection stays open; the field is sent as
        // the handler spelled it, plus sign included.
        w.header().set("Content-Length", "+29");
        w.write(kHello);
      },
      &log.logger());
  EXPECT_EQ(got.Bytes,
            "HTTP/1.1 200 OK\r\nContent-Length: +29\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n\r\nThis is temporary here, hello");
  EXPECT_FALSE(got.Close);
  EXPECT_EQ(log.text(), "");
}

TEST(ResponseTest, CodesOutsideThreeDigitsAbortTheHandler) {
  // The nearest values below 100 and above 999, along with zero and a negative code.
  for (const int code : {0, 99, 1000, -200}) {
    SCOPED_TRACE(code);
    ConnectionOutput output;
    Response response(output, {.Date = kDate});
    try {
      response.writeHeader(code);
      // Reached only if writeHeader() returns, which would otherwise let the test pass without
      // checking anything.
      ADD_FAILURE() << "no abort";
    } catch (const HandlerAbort& abort) {
      EXPECT_EQ(std::string(abort.what()), "invalid WriteHeader code " + std::to_string(code));
    }
    // The code is rejected before anything is queued, not even a status line.
    EXPECT_TRUE(output.empty());
  }
}

TEST(HeaderMapTest, CanonicalKeys) {
  // A letter is capitalised at the start and after a hyphen, not after an underscore or a digit. A
  // name with a byte that no token may hold, such as a blank, a colon or one outside ASCII, comes
  // back unchanged.
  const struct {
    std::string_view In, Want;
  } kCases[] = {
      {"content-type", "Content-Type"},
      {"x-CONTENT-type-OPTIONS", "X-Content-Type-Options"},
      {"ETAG", "Etag"},
      {"www-authenticate", "Www-Authenticate"},
      {"-foo", "-Foo"},
      {"foo--bar", "Foo--Bar"},
      {"1abc-def", "1abc-Def"},
      {"foo_bar", "Foo_bar"},
      {"content type", "content type"},      // a blank: not a token, kept
      {"caf\xc3\xa9-au-lait", "caf\xc3\xa9-au-lait"},
      {"x:y", "x:y"},
      {"", ""},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(canonicalHeaderKey(c.In), c.Want) << c.In;
  }
}

TEST(HeaderMapTest, SetAddGetDelKeepKeyOrder) {
  HeaderMap map;
  // Two spellings of one key: both values are kept in the order added, and get() returns the
  // first.
  map.add("x-b", "1");
  map.add("X-B", "2");
  map.set("accept-ranges", "bytes");
  map.add("Vary", "a");
  EXPECT_EQ(map.get("x-b"), "1");
  EXPECT_EQ(map.get("X-b"), "1");
  EXPECT_TRUE(map.has("ACCEPT-RANGES"));
  EXPECT_FALSE(map.has("Accept"));
  EXPECT_EQ(map.get("Missing"), "");

  using Fields = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(map.fields(), (Fields{{"Accept-Ranges", "bytes"}, {"Vary", "a"}, {"X-B", "1"}, {"X-B", "2"}}));
  // set() replaces both X-B values with one, where add() would have made a third.
  map.set("x-b", "3");
  EXPECT_EQ(map.fields(), (Fields{{"Accept-Ranges", "bytes"}, {"Vary", "a"}, {"X-B", "3"}}));
  map.del("vary");
  // Deleting a name that is not there leaves the map as it was.
  map.del("not-there");
  EXPECT_EQ(map.fields(), (Fields{{"Accept-Ranges", "bytes"}, {"X-B", "3"}}));
  // A name longer than the lookup's inline space.
  const std::string longName = "x-" + std::string(100, 'q');
  map.set(longName, "long");
  EXPECT_EQ(map.get(canonicalHeaderKey(longName)), "long");
  EXPECT_EQ(map.get(longName), "long");

  // By names known canonical: appended in key order, inserted out of it,
  // and the same fields for either spelling of the lookup.
  HeaderMap named;
  named.set(field::kContentLength, "5");
  named.set(field::kContentType, "text/css");
  // Sorts before the two fields already there, so it has to be inserted in front rather than
  // appended.
  named.set(field::kAcceptRanges, "bytes");
  // Replaces the value stored under field::kContentType: text and named constants must reach the
  // same entry.
  named.set("content-type", "text/plain");
  named.add("Content-Range", "bytes 0-4/5");
  EXPECT_EQ(named.fields(), (Fields{{"Accept-Ranges", "bytes"},
                                    {"Content-Length", "5"},
                                    {"Content-Range", "bytes 0-4/5"},
                                    {"Content-Type", "text/plain"}}));
  EXPECT_EQ(named.get(field::kContentRange), named.get("content-range"));
  named.del(field::kContentLength);
  EXPECT_FALSE(named.has(field::kContentLength));
  // Checked at compile time, so the function has to stay usable in constant expressions.
  static_assert(isCanonicalHeaderKey("X-Content-Type-Options") && !isCanonicalHeaderKey("Content-type"));
}

TEST(DateTest, FormatsImfFixdate) {
  // The epoch, the instant used throughout these tests, and the last second of a leap day, where
  // an error in the calendar arithmetic would show as 1 March.
  const struct {
    std::time_t When;
    std::string_view Want;
  } kCases[] = {
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {1797745324, "Sun, 20 Dec 2026 05:42:04 GMT"},
      {1709251199, "Thu, 29 Feb 2024 23:59:59 GMT"},
  };
  for (const auto& c : kCases) {
    // Exactly the text's length with no room for a terminating zero, so the view below is given
    // its size.
    char out[kHttpDateLength];
    formatHttpDate(c.When, out);
    EXPECT_EQ(std::string_view(out, kHttpDateLength), c.Want);
  }
  DateCache cache;
  // Time 0 comes first on a new cache, so a cache that started out believing it held second 0
  // would return text it had not formatted.
  EXPECT_EQ(cache.text(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  // A jump of decades changes the weekday, date and year as well, so rewriting just the clock
  // digits would not be enough.
  EXPECT_EQ(cache.text(1709251199), "Thu, 29 Feb 2024 23:59:59 GMT");
}

}  // namespace
}  // namespace tallycard::http
