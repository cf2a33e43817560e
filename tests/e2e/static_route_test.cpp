// The static file route over the program's public tree, served by the real
// server on a loopback socket, behind the router as the program registers it.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "embed/trees.h"
#include "http/tree_file_system.h"
#include "test_server.h"

namespace tallycard::http {
namespace {

using tallycard::testing::kFixedDate;
using tallycard::testing::Route;
using tallycard::testing::TestServer;

// The stylesheet, the fonts and the icons are whatever the tree carries;
// the small text file is spelled out.
constexpr std::string_view kSomeText = "hello!\nyoyo\n";

// Drives the static file route through real HTTP requests and compares the answers with literal
// texts or with bytes read straight from the embedded tree. The fixture keeps one server for the
// whole suite. Its helpers build a request, send it on a fresh connection and split the raw answer
// into status, headers and body. Tests that depend on header order compare the unsplit text, and
// those that need several requests on one connection drive a client or a plain socket themselves.
// The expected values are tied to the tree, so adding, renaming or resizing a file there can
// change listings, lengths and ranges here.
struct Answer {
  int Status = 0;
  std::multimap<std::string, std::string> Headers;
  std::string Body;

  // Tells an absent field from an empty one, which get() cannot, since it returns an empty string
  // for both. Names compare byte for byte, so a lookup must use the spelling the server sends.
  bool has(const std::string& name) const { return Headers.count(name) != 0; }
  std::string get(const std::string& name) const {
    auto found = Headers.find(name);
    return found == Headers.end() ? std::string() : found->second;
  }
};

Answer parse(const std::string& raw) {
  Answer out;
  // The first blank line ends the head. It is left out of the view below, so the last header line
  // has no CRLF behind it.
  const std::size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) {
    ADD_FAILURE() << "no complete head in: " << raw;
    return out;
  }
  std::string_view head(raw.data(), end);
  out.Body = raw.substr(end + 4);
  std::size_t lineEnd = head.find("\r\n");
  std::string_view statusLine = head.substr(0, lineEnd);
  EXPECT_TRUE(statusLine.starts_with("HTTP/1.1 ")) << statusLine;
  // "HTTP/1.1 " takes nine characters, so the three digits of the code start at offset 9.
  out.Status = std::stoi(std::string(statusLine.substr(9, 3)));
  // Each turn drops the line just handled together with its CRLF. On the last header find() gives
  // npos, substr() then takes all that remains, and the loop stops after storing it. A head with
  // only a status line never enters the loop.
  while (lineEnd != std::string_view::npos) {
    head.remove_prefix(lineEnd + 2);
    lineEnd = head.find("\r\n");
    std::string_view line = head.substr(0, lineEnd);
    std::size_t colon = line.find(": ");
    out.Headers.emplace(std::string(line.substr(0, colon)), std::string(line.substr(colon + 2)));
  }
  return out;
}

class StaticRoute : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The prefix appears twice because the router uses one to choose the handler and the handler
    // is given its own; the two have to agree. The suite owns the server and frees it in
    // TearDownTestSuite, so server_ is valid only between the two calls.
    server_ = new TestServer(std::vector<Route>{{"/static/", makeTreeHandler("/static/", embed::publicContent())}});
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // One request on a fresh connection; the raw answer.
  static std::string raw(std::string_view method, std::string_view target, std::string_view headers = "") {
    tallycard::testing::Client client = server_->connect();
    // The caller's headers go in unchanged before the closing blank line, so each one must end in
    // CRLF; without it, it would run into that blank line and leave the head unfinished.
    client.send(std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: t\r\n" + std::string(headers) +
                "\r\n");
    // An answer to HEAD can carry a Content-Length with no body behind it, so the client has to be
    // told not to wait for one.
    return client.readResponse(method == "HEAD");
  }
  // The method comes last here, unlike in raw(), so that plain GET cases can leave it out.
  static Answer get(std::string_view target, std::string_view headers = "", std::string_view method = "GET") {
    return parse(raw(method, target, headers));
  }

  // Reads the file past the server, as the reference for bodies and sizes. A failed read marks the
  // test as failed but still returns, so callers go on with whatever bytes came back.
  static std::string treeFile(std::string_view path) {
    embed::ReadFileResult got = embed::publicContent().readFile(path);
    EXPECT_FALSE(got.Err) << path;
    return got.Bytes;
  }

  static TestServer* server_;
};

TestServer* StaticRoute::server_ = nullptr;

// Compares whole answers, so the order and spelling of the header fields count too, which parse()
// would lose. The server's fixed date makes the Date line predictable.
TEST_F(StaticRoute, ExactAnswers) {
  EXPECT_EQ(raw("GET", "/static/public/some-text.txt"),
            "HTTP/1.1 200 OK\r\n"
            "Accept-Ranges: bytes\r\n"
            "Content-Length: 12\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "Date: " + std::string(kFixedDate) + "\r\n"
            "\r\n"
            "hello!\nyoyo\n");
  // Both ends of a range are included: 0-4 is five bytes, "hello", out of the 12 in the file.
  EXPECT_EQ(raw("GET", "/static/public/some-text.txt", "Range: bytes=0-4\r\n"),
            "HTTP/1.1 206 Partial Content\r\n"
            "Accept-Ranges: bytes\r\n"
            "Content-Length: 5\r\n"
            "Content-Range: bytes 0-4/12\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "Date: " + std::string(kFixedDate) + "\r\n"
            "\r\n"
            "hello");
  EXPECT_EQ(raw("GET", "/static/public/some-text.txt", "Range: bytes=100-\r\n"),
            // The error answer leaves the length to the server, whose own
            // fields follow the handler's.
            "HTTP/1.1 416 Requested Range Not Satisfiable\r\n"
            "Content-Range: bytes */12\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "Date: " + std::string(kFixedDate) + "\r\n"
            "Content-Length: 33\r\n"
            "\r\n"
            "invalid range: failed to overlap\n");
  EXPECT_EQ(raw("GET", "/static/public/some-text.txt", "If-None-Match: *\r\n"),
            "HTTP/1.1 304 Not Modified\r\n"
            "Date: " + std::string(kFixedDate) + "\r\n"
            "\r\n");
  // The Location is relative: against /static/public it resolves to /static/public/, and the query
  // is carried over.
  EXPECT_EQ(raw("GET", "/static/public?x=1"),
            "HTTP/1.1 301 Moved Permanently\r\n"
            "Location: public/?x=1\r\n"
            "Date: " + std::string(kFixedDate) + "\r\n"
            "Content-Length: 0\r\n"
            "\r\n");
}

TEST_F(StaticRoute, Listings) {
  struct Case {
    std::string_view Target;
    std::string_view Body;
  };
  const Case kCases[] = {
      {"/static/", "<pre>\n<a href=\"public/\">public/</a>\n</pre>\n"},
      {"/static/public/",
       "<pre>\n"
       "<a href=\"fonts/\">fonts/</a>\n"
       "<a href=\"images/\">images/</a>\n"
       "<a href=\"out.css\">out.css</a>\n"
       "<a href=\"some-text.txt\">some-text.txt</a>\n"
       "</pre>\n"},
      {"/static/public/fonts/",
       "<pre>\n"
       "<a href=\"HankenGrotesk-VariableFont_wght.ttf\">HankenGrotesk-VariableFont_wght.ttf</a>\n"
       "<a href=\"README.txt\">README.txt</a>\n"
       "<a href=\"static/\">static/</a>\n"
       "</pre>\n"},
      {"/static/public/fonts/static/",
       "<pre>\n"
       "<a href=\"HankenGrotesk-Bold.ttf\">HankenGrotesk-Bold.ttf</a>\n"
       "<a href=\"HankenGrotesk-ExtraBold.ttf\">HankenGrotesk-ExtraBold.ttf</a>\n"
       "<a href=\"HankenGrotesk-Medium.ttf\">HankenGrotesk-Medium.ttf</a>\n"
       "</pre>\n"},
      {"/static/public/images/",
       "<pre>\n"
       "<a href=\"favicon-32x32.png\">favicon-32x32.png</a>\n"
       "<a href=\"icon-memory.svg\">icon-memory.svg</a>\n"
       "<a href=\"icon-reaction.svg\">icon-reaction.svg</a>\n"
       "<a href=\"icon-verbal.svg\">icon-verbal.svg</a>\n"
       "<a href=\"icon-visual.svg\">icon-visual.svg</a>\n"
       "</pre>\n"},
  };
  // Runs parallel to kCases by index, so a new listing needs an entry in both. The frame takes 13
  // bytes and each entry 16 plus twice its name: for "public/" that is 13 + 16 + 14 = 43.
  const std::size_t kLengths[] = {43, 143, 165, 207, 251};
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(c.Target);
    Answer answer = get(c.Target);
    EXPECT_EQ(answer.Status, 200);
    EXPECT_EQ(answer.get("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(answer.get("Content-Length"), std::to_string(kLengths[i]));
    EXPECT_FALSE(answer.has("Last-Modified"));
    EXPECT_EQ(answer.Body, c.Body);
    EXPECT_EQ(answer.Body.size(), kLengths[i]);
    // Conditions and ranges do not touch a listing.
    Answer conditional = get(c.Target, "If-None-Match: *\r\nIf-Match: \"x\"\r\nRange: bytes=0-1\r\n");
    // On a file, If-None-Match with a star alone would give 304, so a 200 with the full body shows
    // that the headers were passed over.
    EXPECT_EQ(conditional.Status, 200);
    EXPECT_EQ(conditional.Body, c.Body);
  }
}

TEST_F(StaticRoute, EveryFile) {
  // The two types not built in come from the host's database or else from
  // content detection; on both roads they are these.
  struct Case {
    std::string_view Path;
    std::string_view Type;
  };
  const Case kCases[] = {
      {"public/out.css", "text/css; charset=utf-8"},
      {"public/some-text.txt", "text/plain; charset=utf-8"},
      {"public/fonts/README.txt", "text/plain; charset=utf-8"},
      {"public/fonts/HankenGrotesk-VariableFont_wght.ttf", "font/ttf"},
      {"public/fonts/static/HankenGrotesk-Bold.ttf", "font/ttf"},
      {"public/fonts/static/HankenGrotesk-ExtraBold.ttf", "font/ttf"},
      {"public/fonts/static/HankenGrotesk-Medium.ttf", "font/ttf"},
      {"public/images/favicon-32x32.png", "image/png"},
      {"public/images/icon-memory.svg", "image/svg+xml"},
      {"public/images/icon-reaction.svg", "image/svg+xml"},
      {"public/images/icon-verbal.svg", "image/svg+xml"},
      {"public/images/icon-visual.svg", "image/svg+xml"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Path);
    const std::string content = treeFile(c.Path);
    // Without this stop, an empty reference would match an empty answer and the case would prove
    // nothing.
    ASSERT_FALSE(content.empty());
    Answer answer = get("/static/" + std::string(c.Path));
    EXPECT_EQ(answer.Status, 200);
    EXPECT_EQ(answer.get("Content-Type"), c.Type);
    EXPECT_EQ(answer.get("Content-Length"), std::to_string(content.size()));
    EXPECT_EQ(answer.get("Accept-Ranges"), "bytes");
    // With neither a date nor a tag on the answer, a client has nothing to revalidate with; the
    // outcomes in the Preconditions and If-Range cases follow from this.
    EXPECT_FALSE(answer.has("Last-Modified"));
    EXPECT_FALSE(answer.has("Etag"));
    EXPECT_FALSE(answer.has("Transfer-Encoding"));
    // Compared inside EXPECT_TRUE so that a mismatch prints a size and not the binary content of a
    // font.
    EXPECT_TRUE(answer.Body == content) << "body of " << answer.Body.size() << " bytes differs";
  }
}

// Large files leave in pieces as the socket drains, the variable font by
// sendfile, the others in gathered writes: a client with a tiny receive
// buffer that reads slowly still gets every byte of several pipelined
// answers, in order.
TEST_F(StaticRoute, SlowReaderGetsLargeFilesWhole) {
  const std::string variable = treeFile("public/fonts/HankenGrotesk-VariableFont_wght.ttf");
  const std::string font = treeFile("public/fonts/static/HankenGrotesk-Bold.ttf");
  const std::string css = treeFile("public/out.css");
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // Set before connect(), because the receive window is agreed on during the handshake; a later
  // change might not hold the server back in the same way.
  const int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server_->port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // More than the largest send buffer the kernel gives a connection
  // (4 MiB), so that the sending has to wait for the reader.
  constexpr int kRounds = 30;
  // The two ranges below bring only 9900 + 59001 = 68901 bytes a round, about 2 MB in 30 rounds.
  // The rest of the 4 MiB has to come from the variable font, at roughly 71 kB a round, so a much
  // smaller font would call for more rounds.
  std::string requests;
  for (int round = 0; round < kRounds; ++round) {
    requests +=
        "GET /static/public/fonts/HankenGrotesk-VariableFont_wght.ttf HTTP/1.1\r\nHost: t\r\n\r\n"
        "GET /static/public/out.css HTTP/1.1\r\nHost: t\r\nRange: bytes=100-9999\r\n\r\n"
        "GET /static/public/fonts/static/HankenGrotesk-Bold.ttf HTTP/1.1\r\nHost: t\r\n"
        "Range: bytes=1000-60000\r\n\r\n";
  }
  // Only the last request asks for the connection to be closed. That close is what ends the
  // reading loop below; without it recv() would wait for more.
  requests += "GET /static/public/some-text.txt HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n";
  // All requests go out before the first read, so answers pile up on the server's side while
  // nobody drains them.
  ASSERT_EQ(::send(fd, requests.data(), requests.size(), 0), static_cast<ssize_t>(requests.size()));
  std::string received;
  char buffer[2048];
  for (int reads = 0; reads < 100000; ++reads) {
    // A pause after every eight reads of at most 2048 bytes keeps the reader to about 16 KiB per
    // millisecond, slow enough for the server's writes to back up.
    if (reads % 8 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    // Zero means the server closed after its last answer. An error ends the loop as well, and the
    // checks below then catch what did not arrive.
    if (got <= 0) break;
    received.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  std::vector<std::string> bodies;
  std::size_t at = 0;
  // Cuts the stream into answers by Content-Length alone, so a single wrong length shifts every
  // later one. An answer without the field makes stoul() throw on the empty string. A body cut
  // short is stored as it is, ends the loop, and fails the comparison below.
  while (at < received.size()) {
    const std::size_t end = received.find("\r\n\r\n", at);
    ASSERT_NE(end, std::string::npos);
    const Answer head = parse(received.substr(at, end + 4 - at));
    const std::size_t length = std::stoul(head.get("Content-Length"));
    bodies.push_back(received.substr(end + 4, length));
    at = end + 4 + length;
  }
  // Three answers a round and the closing text file: 3 * 30 + 1 = 91.
  ASSERT_EQ(bodies.size(), 3u * kRounds + 1);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    // Answers must come in request order, so round r holds places 3r to 3r + 2. The offsets mirror
    // the requested ranges: 100-9999 is 9900 bytes from 100, and 1000-60000 is 59001 bytes from
    // 1000.
    ASSERT_TRUE(bodies[3 * round] == variable) << "the whole variable font differs";
    ASSERT_TRUE(bodies[3 * round + 1] == css.substr(100, 9900)) << "the stylesheet range differs";
    ASSERT_TRUE(bodies[3 * round + 2] == font.substr(1000, 59001)) << "the font range differs";
  }
  EXPECT_EQ(bodies.back(), kSomeText);
}

TEST_F(StaticRoute, Redirects) {
  struct Case {
    std::string_view Target;
    std::string_view Location;
  };
  // Three rules are covered: a directory without its slash gains one, a file with a slash loses
  // it, and a path ending in index.html goes to its directory. From /static/public/out.css/ the
  // target ../out.css resolves to /static/public/out.css. The expected listings show no index.html
  // in these directories, so that redirect depends on the name, not on a file being there.
  const Case kCases[] = {
      {"/static/public", "public/"},
      {"/static/public?x=1", "public/?x=1"},
      {"/static/public/fonts", "fonts/"},
      {"/static/public/fonts/static", "static/"},
      {"/static/public/images", "images/"},
      {"/static/public/out.css/", "../out.css"},
      {"/static/public/images/icon-memory.svg/?v=2", "../icon-memory.svg?v=2"},
      {"/static/index.html", "./"},
      {"/static/public/index.html", "./"},
      {"/static/public/images/index.html", "./"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Target);
    Answer answer = get(c.Target);
    EXPECT_EQ(answer.Status, 301);
    EXPECT_EQ(answer.get("Location"), c.Location);
    EXPECT_EQ(answer.Body, "");
  }
}

TEST_F(StaticRoute, NotFound) {
  // Names are case-sensitive, and templates/ lies outside the tree, whose root lists only public/.
  // In /st%61tic/ the escape stands for "a", yet the route does not match, so the prefix is
  // compared before decoding. %FF decodes to a byte that is not valid UTF-8 and gets the same 404
  // as a missing file.
  const std::string_view kTargets[] = {
      "/static/public/missing.css",
      "/static/public/nothere/",
      "/static/public/OUT.CSS",
      "/static/templates/",
      "/static/templates/index",
      "/st%61tic/public/out.css",
      "/static/%FF",
      "/static/public/%FF",
  };
  for (std::string_view target : kTargets) {
    SCOPED_TRACE(target);
    Answer answer = get(target);
    EXPECT_EQ(answer.Status, 404);
    EXPECT_EQ(answer.get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(answer.get("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(answer.Body, "404 page not found\n");
  }
}

TEST_F(StaticRoute, EncodedSlashAfterThePrefix) {
  // Past the prefix the path is decoded before the lookup, so %2F works as a separator and this
  // reaches public/out.css, in contrast to the escaped prefix in NotFound.
  Answer answer = get("/static/public%2Fout.css");
  EXPECT_EQ(answer.Status, 200);
  EXPECT_EQ(answer.get("Content-Type"), "text/css; charset=utf-8");
  EXPECT_TRUE(answer.Body == treeFile("public/out.css"));
}

TEST_F(StaticRoute, HeadAndPost) {
  const std::string css = treeFile("public/out.css");
  // HEAD: the same head, no body; the connection goes on with the next
  // request, which shows that no body bytes followed.
  tallycard::testing::Client client = server_->connect();
  client.send("HEAD /static/public/out.css HTTP/1.1\r\nHost: t\r\n\r\n");
  Answer head = parse(client.readResponse(true));
  EXPECT_EQ(head.Status, 200);
  EXPECT_EQ(head.get("Content-Type"), "text/css; charset=utf-8");
  EXPECT_EQ(head.get("Accept-Ranges"), "bytes");
  EXPECT_EQ(head.get("Content-Length"), std::to_string(css.size()));
  EXPECT_EQ(head.Body, "");
  client.send("HEAD /static/ HTTP/1.1\r\nHost: t\r\n\r\n");
  Answer listing = parse(client.readResponse(true));
  EXPECT_EQ(listing.Status, 200);
  EXPECT_EQ(listing.get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(listing.get("Content-Length"), "43");
  EXPECT_EQ(listing.Body, "");
  // Goes out on the same connection as the two HEAD requests. Stray body bytes from either would
  // be read as the start of this answer and spoil it.
  client.send("GET /static/public/some-text.txt HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_EQ(parse(client.readResponse()).Body, kSomeText);

  // The route answers POST like GET. The zero length states that no request body follows.
  Answer post = get("/static/public/out.css", "Content-Length: 0\r\n", "POST");
  EXPECT_EQ(post.Status, 200);
  EXPECT_EQ(post.get("Content-Type"), "text/css; charset=utf-8");
  EXPECT_TRUE(post.Body == css);
}

TEST_F(StaticRoute, StylesheetRanges) {
  const std::string css = treeFile("public/out.css");
  const std::string size = std::to_string(css.size());
  Answer first = get("/static/public/out.css", "Range: bytes=0-9\r\n");
  EXPECT_EQ(first.Status, 206);
  EXPECT_EQ(first.get("Content-Range"), "bytes 0-9/" + size);
  EXPECT_EQ(first.get("Content-Length"), "10");
  EXPECT_EQ(first.get("Content-Type"), "text/css; charset=utf-8");
  EXPECT_EQ(first.Body, css.substr(0, 10));

  // A suffix range asks for the last 100 bytes. With a file of 12000 bytes the answer would name
  // 11900-11999/12000. The subtraction needs a stylesheet of at least 100 bytes.
  Answer last = get("/static/public/out.css", "Range: bytes=-100\r\n");
  EXPECT_EQ(last.Status, 206);
  EXPECT_EQ(last.get("Content-Range"),
            "bytes " + std::to_string(css.size() - 100) + "-" + std::to_string(css.size() - 1) + "/" + size);
  EXPECT_EQ(last.Body, css.substr(css.size() - 100));
}

TEST_F(StaticRoute, TextFileRanges) {
  struct Case {
    std::string_view Name;
    std::string_view Method;
    std::string_view Headers;
    int Status;
    std::string_view ContentRange;
    std::string_view Body;
  };
  // An element starting past the end is dropped when another one fits, and the one left gives a
  // plain 206, not a multipart answer. Malformed ranges give 416 without Content-Range, unlike the
  // well-formed but unreachable range in ExactAnswers. Two times the whole file asks for 24 bytes
  // of 12, so the file is sent once with 200. If-Range finds no tag or date to match, so the range
  // is ignored.
  const Case kCases[] = {
      {"dropped element", "GET", "Range: bytes=0-0,100-\r\n", 206, "bytes 0-0/12", "h"},
      {"reversed", "GET", "Range: bytes=5-2\r\n", 416, "", "invalid range\n"},
      {"other unit", "GET", "Range: items=0-5\r\n", 416, "", "invalid range\n"},
      {"letters", "GET", "Range: bytes=a-b\r\n", 416, "", "invalid range\n"},
      {"nothing after the unit", "GET", "Range: bytes=\r\n", 200, "", kSomeText},
      {"more than the file", "GET", "Range: bytes=0-,0-\r\n", 200, "", kSomeText},
      {"If-Range on GET", "GET", "Range: bytes=0-4\r\nIf-Range: \"x\"\r\n", 200, "", kSomeText},
      {"If-Range on HEAD", "HEAD", "Range: bytes=0-4\r\nIf-Range: Sun, 20 Dec 2026 05:42:04 GMT\r\n", 200, "", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Name);
    Answer answer = get("/static/public/some-text.txt", c.Headers, c.Method);
    EXPECT_EQ(answer.Status, c.Status);
    // An empty expected value also stands for an absent field, as get() returns the same for both.
    EXPECT_EQ(answer.get("Content-Range"), c.ContentRange);
    EXPECT_EQ(answer.Body, c.Body);
    if (c.Status == 200) {
      // Holds for the HEAD case too, where the length is announced although the body is empty.
      EXPECT_EQ(answer.get("Content-Length"), "12");
    }
  }
}

TEST_F(StaticRoute, SeveralRanges) {
  Answer answer = get("/static/public/some-text.txt", "Range: bytes=0-4,6-10\r\n");
  EXPECT_EQ(answer.Status, 206);
  EXPECT_EQ(answer.get("Accept-Ranges"), "bytes");
  EXPECT_EQ(answer.get("Content-Length"), "353");
  const std::string type = answer.get("Content-Type");
  const std::string kPrefix = "multipart/byteranges; boundary=";
  // Must stop the test on a mismatch, since the boundary is cut out of this value right after the
  // prefix.
  ASSERT_EQ(type.substr(0, kPrefix.size()), kPrefix);
  const std::string boundary = type.substr(kPrefix.size());
  ASSERT_EQ(boundary.size(), 60u);
  // The expected body is built from the boundary announced in the header, so the two must agree.
  // The CRLF before each later delimiter belongs to the delimiter, not to the part: bytes 6-10 are
  // just "\nyoyo".
  EXPECT_EQ(answer.Body, "--" + boundary +
                             "\r\n"
                             "Content-Range: bytes 0-4/12\r\n"
                             "Content-Type: text/plain; charset=utf-8\r\n"
                             "\r\n"
                             "hello"
                             "\r\n--" +
                             boundary +
                             "\r\n"
                             "Content-Range: bytes 6-10/12\r\n"
                             "Content-Type: text/plain; charset=utf-8\r\n"
                             "\r\n"
                             "\nyoyo"
                             "\r\n--" +
                             boundary + "--\r\n");
  // A new boundary for every answer.
  Answer again = get("/static/public/some-text.txt", "Range: bytes=0-4,6-10\r\n");
  EXPECT_NE(again.get("Content-Type"), type);
}

TEST_F(StaticRoute, Preconditions) {
  struct Case {
    std::string_view Name;
    std::string_view Method;
    std::string_view Headers;
    int Status;
  };
  // A star matches any existing file, so If-None-Match fails with 304 for GET and HEAD but 412 for
  // POST, while If-Match passes. The files carry no tag, so "abc" never matches: If-None-Match
  // passes and If-Match gives 412. With no modification time the date conditions are ignored;
  // otherwise the 1990 date would give 412 for any newer file.
  const Case kCases[] = {
      {"If-None-Match star, GET", "GET", "If-None-Match: *\r\n", 304},
      {"If-None-Match star, HEAD", "HEAD", "If-None-Match: *\r\n", 304},
      {"If-None-Match star, POST", "POST", "If-None-Match: *\r\nContent-Length: 0\r\n", 412},
      {"If-None-Match tag", "GET", "If-None-Match: \"abc\"\r\n", 200},
      {"If-Match tag", "GET", "If-Match: \"abc\"\r\n", 412},
      {"If-Match star", "GET", "If-Match: *\r\n", 200},
      {"If-Modified-Since", "GET", "If-Modified-Since: Sun, 20 Dec 2026 05:42:04 GMT\r\n", 200},
      {"If-Unmodified-Since", "GET", "If-Unmodified-Since: Mon, 01 Jan 1990 00:00:00 GMT\r\n", 200},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Name);
    Answer answer = get("/static/public/some-text.txt", c.Headers, c.Method);
    EXPECT_EQ(answer.Status, c.Status);
    if (c.Status == 200) {
      // Expects the full text for every 200, so a HEAD case that passes its condition would not
      // fit this table as it stands.
      EXPECT_EQ(answer.Body, kSomeText);
      continue;
    }
    // Both 304 and 412 drop the fields that describe the file, as there is no content for them to
    // describe.
    EXPECT_FALSE(answer.has("Content-Type"));
    EXPECT_FALSE(answer.has("Accept-Ranges"));
    EXPECT_EQ(answer.Body, "");
  }
}

}  // namespace
}  // namespace tallycard::http
