/*
 * Checks how parseRequest turns bytes into a ParseResult: status, refusal cause, bytes consumed,
 * request fields, body framing and connection flags. Four constexpr tables hold most of the
 * inputs, and each has a test that walks it under SCOPED_TRACE so that a failure names its row.
 * everyTableHead then gathers the same tables for two more tests, which cut every head at every
 * byte and compare the default parse with parseRequestGeneral and with a parse resumed from the
 * one before. A new table row is therefore run through those comparisons too. The remaining tests
 * build inputs in code to move one byte across positions, to reach the size limit or to reuse a
 * result, and the last compares the fixed error answers byte for byte.
 */
#include "http/request_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guard_page.h"

namespace tallycard::http {
namespace {

using namespace std::string_view_literals;

// Every prefix of a head that parses is kIncomplete; the whole gives the
// same result however it was cut.
void expectIncompleteBefore(std::string_view input, std::size_t end) {
  // The bound leaves out end itself, since callers pass the head's Consumed and at that length the
  // parse is complete. Cut 0 is included, so empty input must also read as incomplete.
  for (std::size_t cut = 0; cut < end; ++cut) {
    const ParseResult prefix = parseRequest(input.substr(0, cut));
    // A fatal assertion returns from this helper alone: the first bad cut ends the loop, and the
    // calling test goes on with its next row.
    ASSERT_EQ(prefix.Status, ParseStatus::kIncomplete) << "cut at " << cut;
  }
}

// Two results alike in every field a caller reads.
void expectSameResult(const ParseResult& a, const ParseResult& b) {
  // Resume is not compared here, so two results may pass while differing in what a later parse
  // would be handed. The resume test looks at that field itself.
  EXPECT_EQ(a.Status, b.Status);
  EXPECT_EQ(a.Cause, b.Cause);
  EXPECT_EQ(a.Consumed, b.Consumed);
  EXPECT_EQ(a.Body.Kind, b.Body.Kind);
  EXPECT_EQ(a.Body.Length, b.Body.Length);
  EXPECT_EQ(a.WantsClose, b.WantsClose);
  EXPECT_EQ(a.Wants10KeepAlive, b.Wants10KeepAlive);
  EXPECT_EQ(a.ExpectsContinue, b.ExpectsContinue);
  EXPECT_EQ(a.CloseAfter, b.CloseAfter);
  const Request& x = a.Parsed;
  const Request& y = b.Parsed;
  EXPECT_EQ(x.Method, y.Method);
  EXPECT_EQ(x.Target, y.Target);
  EXPECT_EQ(x.Path, y.Path);
  EXPECT_EQ(x.RawPath, y.RawPath);
  EXPECT_EQ(x.RawQuery, y.RawQuery);
  EXPECT_EQ(x.ProtoMajor, y.ProtoMajor);
  EXPECT_EQ(x.ProtoMinor, y.ProtoMinor);
  EXPECT_EQ(x.RemoteAddr, y.RemoteAddr);
  // Must be fatal: the loop below indexes both lists by the size of x and would read past the end
  // of a shorter y.
  ASSERT_EQ(x.Headers.size(), y.Headers.size());
  for (std::size_t i = 0; i < x.Headers.size(); ++i) {
    // Compared by position and as spelled, so order, repeats and the capitals of names must all
    // agree, not just the set of fields.
    EXPECT_EQ(x.Headers[i].Name, y.Headers[i].Name);
    EXPECT_EQ(x.Headers[i].Value, y.Headers[i].Value);
  }
}

// One head that must parse, with the fields expected from it. Input may run on past the head;
// Consumed says where the head stops.
struct CompleteCase {
  std::string_view Name;
  std::string_view Input;
  std::string_view Method;
  std::string_view Target;
  // Percent escapes are decoded, and query and fragment are cut off. It is empty for the asterisk,
  // for a connect authority, and for an absolute form whose authority is followed by nothing or by
  // a query.
  std::string_view Path;
  // Filled when the path as sent differs from the plain encoding of Path. /a%3f is kept because
  // the plain encoding writes its hex digits in capitals, while /a%20b%3F%25 is already plain and
  // leaves this empty.
  std::string_view RawPath;
  // The undecoded text after the first question mark, up to a fragment: /a?b#c?d gives b. A
  // missing query and an empty one both give an empty string, so Target is what tells /a from /a?.
  std::string_view RawQuery;
  int Major;
  int Minor;
  // Counts through the empty line that ends the head, and also any empty lines before the request
  // line: in the row with leading empty lines that is 3 + 16 + 9 + 2 = 30.
  std::size_t Consumed;
};

// Escapes are checked in the path but not in the query, where %zz passes through as sent. The
// expected path with a zero byte needs its sv suffix, because a view made from a plain literal
// would end at that byte. The preface row consumes 18 of its 24 bytes and leaves the SM lines in
// the input.
constexpr CompleteCase kCompleteCases[] = {
    {"plain get", "GET /hello HTTP/1.1\r\nHost: a\r\n\r\n", "GET", "/hello", "/hello", "", "", 1, 1,
     32},
    {"bare line feeds", "GET /hello HTTP/1.1\nHost: a\n\n", "GET", "/hello", "/hello", "", "", 1, 1,
     29},
    {"mixed line ends", "GET / HTTP/1.1\r\nHost: a\n\r\n", "GET", "/", "/", "", "", 1, 1, 26},
    {"leading empty lines", "\r\n\nGET / HTTP/1.1\r\nHost: a\r\n\r\n", "GET", "/", "/", "", "", 1, 1,
     30},
    {"http/1.0 needs no host", "GET / HTTP/1.0\r\n\r\n", "GET", "/", "/", "", "", 1, 0, 18},
    {"other minor version", "GET / HTTP/1.7\r\nHost: a\r\n\r\n", "GET", "/", "/", "", "", 1, 7,
     27},
    {"query", "GET /static?v=2&w HTTP/1.1\r\nHost: a\r\n\r\n", "GET", "/static?v=2&w", "/static",
     "", "v=2&w", 1, 1, 39},
    {"empty query", "GET /a? HTTP/1.1\r\nHost: a\r\n\r\n", "GET", "/a?", "/a", "", "", 1, 1, 29},
    {"query keeps raw bytes", "GET /a?x=%zz\xC3\xA9 HTTP/1.1\r\nHost: a\r\n\r\n", "GET",
     "/a?x=%zz\xC3\xA9", "/a", "", "x=%zz\xC3\xA9", 1, 1, 36},
    {"fragment dropped", "GET /a?b#c?d HTTP/1.1\r\nHost: a\r\n\r\n", "GET", "/a?b#c?d", "/a", "",
     "b", 1, 1, 34},
    {"decoded letter", "GET /hell%6F HTTP/1.1\r\nHost: a\r\n\r\n", "GET", "/hell%6F", "/hello",
     "/hell%6F", "", 1, 1, 34},
    {"escaped slash", "GET /static/public%2Fout.css HTTP/1.1\r\nHost: a\r\n\r\n", "GET",
     "/static/public%2Fout.css", "/static/public/out.css", "/static/public%2Fout.css", "", 1, 1,
     50},
    {"plain escapes", "GET /a%20b%3F%25 HTTP/1.1\r\nHost: a\r\n\r\n", "GET", "/a%20b%3F%25",
     "/a b?%", "", "", 1, 1, 38},
    {"lower-case escape", "GET /a%3f HTTP/1.1\r\nHost: a\r\n\r\n", "GET", "/a%3f", "/a?", "/a%3f",
     "", 1, 1, 31},
    {"any decoded byte", "GET /%00%FF HTTP/1.1\r\nHost: a\r\n\r\n", "GET", "/%00%FF",
     "/\x00\xFF"sv, "", "", 1, 1, 33},
    {"marks spelled literally", "GET /a!'()*[] HTTP/1.1\r\nHost: a\r\n\r\n", "GET", "/a!'()*[]",
     "/a!'()*[]", "", "", 1, 1, 35},
    {"raw byte above ascii", "GET /\xC3\xA9 HTTP/1.1\r\nHost: a\r\n\r\n", "GET", "/\xC3\xA9",
     "/\xC3\xA9", "/\xC3\xA9", "", 1, 1, 29},
    {"asterisk", "OPTIONS * HTTP/1.1\r\nHost: a\r\n\r\n", "OPTIONS", "*", "", "", "", 1, 1, 31},
    {"absolute form", "GET http://example.com/a%2Fb?q=1 HTTP/1.1\r\nHost: a\r\n\r\n", "GET",
     "http://example.com/a%2Fb?q=1", "/a/b", "/a%2Fb", "q=1", 1, 1, 54},
    {"absolute form without path", "GET https://example.com:8080 HTTP/1.1\r\nHost: a\r\n\r\n",
     "GET", "https://example.com:8080", "", "", "", 1, 1, 50},
    {"absolute form, query right after the authority",
     "GET http://h?x/y HTTP/1.1\r\nHost: a\r\n\r\n", "GET", "http://h?x/y", "", "", "x/y", 1, 1,
     38},
    {"scheme in capitals, digits and marks", "GET Web+1.x-y://h/x HTTP/1.1\r\nHost: a\r\n\r\n", "GET",
     "Web+1.x-y://h/x", "/x", "", "", 1, 1, 41},
    {"connect authority without host header", "CONNECT example.com:443 HTTP/1.1\r\n\r\n",
     "CONNECT", "example.com:443", "", "", "", 1, 1, 36},
    {"connect with a path", "CONNECT /x HTTP/1.1\r\n\r\n", "CONNECT", "/x", "/x", "", "", 1, 1,
     23},
    {"http/2 preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", "PRI", "*", "", "", "", 2, 0, 18},
    {"extension method", "M-SEARCH /a HTTP/1.1\r\nHost: a\r\n\r\n", "M-SEARCH", "/a", "/a", "",
     "", 1, 1, 33},
};

TEST(ParseRequest, CompleteHeads) {
  for (const CompleteCase& c : kCompleteCases) {
    SCOPED_TRACE(c.Name);
    const ParseResult result = parseRequest(c.Input);
    // Ends the whole test, not just this row, so rows after the first one that fails to complete
    // go unchecked until it is mended.
    ASSERT_EQ(result.Status, ParseStatus::kComplete);
    EXPECT_EQ(result.Consumed, c.Consumed);
    EXPECT_EQ(result.Parsed.Method, c.Method);
    EXPECT_EQ(result.Parsed.Target, c.Target);
    EXPECT_EQ(result.Parsed.Path, c.Path);
    EXPECT_EQ(result.Parsed.RawPath, c.RawPath);
    EXPECT_EQ(result.Parsed.RawQuery, c.RawQuery);
    EXPECT_EQ(result.Parsed.ProtoMajor, c.Major);
    EXPECT_EQ(result.Parsed.ProtoMinor, c.Minor);
    // Bounded by Consumed rather than by the input's size: in the preface row a cut among the six
    // bytes after the head would already be complete.
    expectIncompleteBefore(c.Input, c.Consumed);
  }
}

// Names come back spelled as sent and in their order, repeats included, and values lose the blanks
// and tabs around them but keep those inside. Lookups by name ignore case.
TEST(ParseRequest, HeaderFieldsInOrderTrimmed) {
  const std::string_view input =
      "POST /form HTTP/1.1\r\n"
      "Host: example.com\r\n"
      "X-Empty:\r\n"
      "x-tabbed:\t \tsome value \t\r\n"
      "X-High: caf\xC3\xA9\r\n"
      "x-empty: again\r\n"
      "\r\n"
      "body";
  const ParseResult result = parseRequest(input);
  ASSERT_EQ(result.Status, ParseStatus::kComplete);
  // The four bytes of "body" lie after the empty line and stay with the caller.
  EXPECT_EQ(result.Consumed, input.size() - 4);
  const Request& request = result.Parsed;
  ASSERT_EQ(request.Headers.size(), 5u);
  const std::pair<std::string_view, std::string_view> want[] = {
      {"Host", "example.com"},      {"X-Empty", ""},         {"x-tabbed", "some value"},
      {"X-High", "caf\xC3\xA9"}, {"x-empty", "again"},
  };
  for (std::size_t i = 0; i < request.Headers.size(); ++i) {
    EXPECT_EQ(request.Headers[i].Name, want[i].first);
    EXPECT_EQ(request.Headers[i].Value, want[i].second);
  }
  EXPECT_EQ(request.header("HOST"), "example.com");
  // The field is sent twice, first with no value and later with "again". The lookup answers with
  // the first, hence the empty string.
  EXPECT_EQ(request.header("X-EMPTY"), "");
  // header gives an empty string both for a field without a value and for an absent one, so
  // hasHeader is needed to tell them apart, as the X-Missing lines below show.
  EXPECT_TRUE(request.hasHeader("x-empty"));
  EXPECT_EQ(request.header("X-Tabbed"), "some value");
  EXPECT_FALSE(request.hasHeader("X-Missing"));
  EXPECT_EQ(request.header("X-Missing"), "");
  // The method does not imply a body: a POST with neither Content-Length nor Transfer-Encoding has
  // none, whatever bytes follow the head.
  EXPECT_EQ(result.Body.Kind, BodyKind::kNone);
}

struct FailureCase {
  std::string_view Name;
  std::string_view Input;
  // The answer to the whole input. Prefixes of it may give this or kIncomplete, and no other
  // status.
  ParseStatus Want;
};

// The last rows hold two faults each and fix which one is answered: header line faults first, then
// body framing, then the version, then the host. The row with a zero byte needs the sv suffix, or
// its view would stop before that byte and read as incomplete. Twenty digits are refused as a
// length even though they spell 1, while the shorter 007 is accepted in kFramingCases.
constexpr FailureCase kFailureCases[] = {
    // The request line.
    {"one blank only", "GET /\r\n\r\n", ParseStatus::kMalformed},
    {"third blank goes into the version", "GET /a b HTTP/1.1\r\nHost: a\r\n\r\n",
     ParseStatus::kMalformed},
    {"double blank", "GET  / HTTP/1.1\r\nHost: a\r\n\r\n", ParseStatus::kMalformed},
    {"empty method", " / HTTP/1.1\r\nHost: a\r\n\r\n", ParseStatus::kMalformed},
    {"method not a token", "G(T / HTTP/1.1\r\nHost: a\r\n\r\n", ParseStatus::kMalformed},
    {"lower-case protocol", "GET / http/1.1\r\nHost: a\r\n\r\n", ParseStatus::kMalformed},
    {"two-digit version", "GET / HTTP/1.10\r\nHost: a\r\n\r\n", ParseStatus::kMalformed},
    {"version without minor", "GET / HTTP/1\r\nHost: a\r\n\r\n", ParseStatus::kMalformed},
    {"version with trailing blank", "GET / HTTP/1.1 \r\nHost: a\r\n\r\n", ParseStatus::kMalformed},
    {"carriage return inside the line", "GET / HTTP/1.1\r\r\nHost: a\r\n\r\n",
     ParseStatus::kMalformed},
    {"http/2 outside the preface", "GET / HTTP/2.0\r\nHost: a\r\n\r\n",
     ParseStatus::kUnsupportedVersion},
    {"http/0.9", "GET / HTTP/0.9\r\n\r\n", ParseStatus::kUnsupportedVersion},
    {"preface with another target", "PRI / HTTP/2.0\r\n\r\n", ParseStatus::kUnsupportedVersion},
    // The target.
    {"empty target", "GET  HTTP/1.1\r\nHost: a\r\n\r\n", ParseStatus::kMalformed},
    {"relative target", "GET hello HTTP/1.1\r\nHost: a\r\n\r\n", ParseStatus::kMalformed},
    {"query only", "GET ?a HTTP/1.1\r\nHost: a\r\n\r\n", ParseStatus::kMalformed},
    {"asterisk with a query", "OPTIONS *?a HTTP/1.1\r\nHost: a\r\n\r\n", ParseStatus::kMalformed},
    {"scheme without slashes", "GET http:/a HTTP/1.1\r\nHost: a\r\n\r\n", ParseStatus::kMalformed},
    {"scheme starting with a digit", "GET 1http://a/ HTTP/1.1\r\nHost: a\r\n\r\n",
     ParseStatus::kMalformed},
    {"bad byte in authority", "GET http://a\"b/ HTTP/1.1\r\nHost: a\r\n\r\n",
     ParseStatus::kMalformed},
    {"tab in target", "GET /a\tb HTTP/1.1\r\nHost: a\r\n\r\n", ParseStatus::kMalformed},
    {"delete in target", "GET /a\x7f HTTP/1.1\r\nHost: a\r\n\r\n", ParseStatus::kMalformed},
    {"control byte in query", "GET /a?\x01 HTTP/1.1\r\nHost: a\r\n\r\n", ParseStatus::kMalformed},
    {"percent at the end", "GET /a% HTTP/1.1\r\nHost: a\r\n\r\n", ParseStatus::kMalformed},
    {"percent and one digit", "GET /a%4 HTTP/1.1\r\nHost: a\r\n\r\n", ParseStatus::kMalformed},
    {"percent and non-hex", "GET /a%4g HTTP/1.1\r\nHost: a\r\n\r\n", ParseStatus::kMalformed},
    // Header lines.
    {"no colon", "GET / HTTP/1.1\r\nHost: a\r\nNoColon\r\n\r\n", ParseStatus::kMalformed},
    {"folded line", "GET / HTTP/1.1\r\nHost: a\r\nX: a\r\n b\r\n\r\n", ParseStatus::kMalformed},
    {"folded with tab", "GET / HTTP/1.1\r\nHost: a\r\n\tX: a\r\n\r\n", ParseStatus::kMalformed},
    {"blank before colon", "GET / HTTP/1.1\r\nHost : a\r\n\r\n", ParseStatus::kInvalidHeaderName},
    {"empty name", "GET / HTTP/1.1\r\nHost: a\r\n: b\r\n\r\n", ParseStatus::kInvalidHeaderName},
    {"separator in name", "GET / HTTP/1.1\r\nHost: a\r\nX(Y): b\r\n\r\n",
     ParseStatus::kInvalidHeaderName},
    {"byte above ascii in name", "GET / HTTP/1.1\r\nHost: a\r\nX\xC3\xA9: b\r\n\r\n",
     ParseStatus::kInvalidHeaderName},
    {"control byte in value", "GET / HTTP/1.1\r\nHost: a\r\nX: a\x01z\r\n\r\n",
     ParseStatus::kInvalidHeaderValue},
    {"delete in value", "GET / HTTP/1.1\r\nHost: a\r\nX: a\x7f\r\n\r\n",
     ParseStatus::kInvalidHeaderValue},
    {"carriage return inside value", "GET / HTTP/1.1\r\nHost: a\r\nX: a\rb\r\n\r\n",
     ParseStatus::kInvalidHeaderValue},
    {"carriage return before crlf", "GET / HTTP/1.1\r\nHost: a\r\nX: a\r\r\n\r\n",
     ParseStatus::kInvalidHeaderValue},
    {"nul in value", "GET / HTTP/1.1\r\nHost: a\r\nX: a\0b\r\n\r\n"sv,
     ParseStatus::kInvalidHeaderValue},
    // Host.
    {"missing host", "GET / HTTP/1.1\r\n\r\n", ParseStatus::kMissingHost},
    {"missing host on absolute form", "GET http://a/ HTTP/1.1\r\n\r\n", ParseStatus::kMissingHost},
    {"two hosts", "GET / HTTP/1.1\r\nHost: a\r\nhost: a\r\n\r\n", ParseStatus::kMalformed},
    {"two hosts on http/1.0", "GET / HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n",
     ParseStatus::kMalformed},
    {"blank in host", "GET / HTTP/1.1\r\nHost: a b\r\n\r\n", ParseStatus::kMalformedHost},
    {"slash in host", "GET / HTTP/1.1\r\nHost: a/b\r\n\r\n", ParseStatus::kMalformedHost},
    {"bad host on http/1.0", "GET / HTTP/1.0\r\nHost: <a>\r\n\r\n", ParseStatus::kMalformedHost},
    // Framing.
    {"transfer coding on http/1.0", "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n",
     ParseStatus::kMalformed},
    {"unknown transfer coding", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\n\r\n",
     ParseStatus::kUnsupportedTransferEncoding},
    {"transfer coding list",
     "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
     ParseStatus::kUnsupportedTransferEncoding},
    {"two transfer coding lines",
     "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: "
     "chunked\r\n\r\n",
     ParseStatus::kUnsupportedTransferEncoding},
    {"empty transfer coding", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding:\r\n\r\n",
     ParseStatus::kUnsupportedTransferEncoding},
    {"differing lengths", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
     ParseStatus::kMalformed},
    {"differing length list", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 1, 2\r\n\r\n",
     ParseStatus::kMalformed},
    {"length list with empty element", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 1,\r\n\r\n",
     ParseStatus::kMalformed},
    {"empty length", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: \r\n\r\n",
     ParseStatus::kMalformed},
    {"signed length", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: +1\r\n\r\n",
     ParseStatus::kMalformed},
    {"negative length", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: -1\r\n\r\n",
     ParseStatus::kMalformed},
    {"blank inside length", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 1 2\r\n\r\n",
     ParseStatus::kMalformed},
    {"hex length", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 0x10\r\n\r\n",
     ParseStatus::kMalformed},
    {"length of 2^63", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 9223372036854775808\r\n\r\n",
     ParseStatus::kMalformed},
    {"length of twenty digits",
     "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 00000000000000000001\r\n\r\n",
     ParseStatus::kMalformed},
    // Line-level faults come before the checks at the head's end.
    {"bad name before missing host", "GET / HTTP/1.1\r\nX Y: a\r\n\r\n",
     ParseStatus::kInvalidHeaderName},
    {"framing before version", "GET / HTTP/3.0\r\nContent-Length: x\r\n\r\n",
     ParseStatus::kMalformed},
    {"version before host", "GET / HTTP/3.0\r\nHost: a b\r\n\r\n",
     ParseStatus::kUnsupportedVersion},
};

TEST(ParseRequest, Failures) {
  for (const FailureCase& c : kFailureCases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(parseRequest(c.Input).Status, c.Want);
    // Cut short, a head is still being read or already known to fail.
    for (std::size_t cut = 0; cut < c.Input.size(); ++cut) {
      // A third status at some cut would mean that the refusal a client gets depends on how its
      // bytes happened to be split between reads.
      const ParseStatus status = parseRequest(c.Input.substr(0, cut)).Status;
      ASSERT_TRUE(status == ParseStatus::kIncomplete || status == c.Want) << "cut at " << cut;
    }
  }
}

TEST(ParseRequest, EachRefusalNamesItsCause) {
  // The padding alone equals the limit, so with the 19 bytes before it the head is over the limit
  // without ever ending. It is a named string because the cases below hold views into it.
  const std::string tooLarge = "GET / HTTP/1.1\r\nX: " + std::string(kHeaderLimit, 'a');
  const struct {
    std::string_view Input;
    // Finer than the status: kBadTarget, kTwoHostHeaders and kBadContentLength, among others, all
    // answer kMalformed. A case that swaps one of these for another would pass on Answer alone.
    RefusalCause Cause;
    ParseStatus Answer;
  } cases[] = {
      {tooLarge, RefusalCause::kHeadTooLarge, ParseStatus::kTooLarge},
      {"GET /\r\n\r\n", RefusalCause::kMalformedRequestLine, ParseStatus::kMalformed},
      {"G(T / HTTP/1.1\r\nHost: a\r\n\r\n", RefusalCause::kBadMethod, ParseStatus::kMalformed},
      {" / HTTP/1.1\r\nHost: a\r\n\r\n", RefusalCause::kBadMethod, ParseStatus::kMalformed},
      {"GET / HTTP/1.10\r\nHost: a\r\n\r\n", RefusalCause::kBadVersion, ParseStatus::kMalformed},
      {"GET /a b HTTP/1.1\r\nHost: a\r\n\r\n", RefusalCause::kBadVersion, ParseStatus::kMalformed},
      {"GET /a%4g HTTP/1.1\r\nHost: a\r\n\r\n", RefusalCause::kBadTarget, ParseStatus::kMalformed},
      {"GET http:/a HTTP/1.1\r\nHost: a\r\n\r\n", RefusalCause::kBadTarget, ParseStatus::kMalformed},
      {"GET / HTTP/1.1\r\nHost: a\r\n\tX: a\r\n\r\n", RefusalCause::kFoldedHeaderLine,
       ParseStatus::kMalformed},
      {"GET / HTTP/1.1\r\nHost: a\r\nNoColon\r\n\r\n", RefusalCause::kHeaderLineWithoutColon,
       ParseStatus::kMalformed},
      {"GET / HTTP/1.1\r\nHost : a\r\n\r\n", RefusalCause::kInvalidHeaderName,
       ParseStatus::kInvalidHeaderName},
      {"GET / HTTP/1.1\r\nHost: a\r\nX: a\x01\r\n\r\n", RefusalCause::kInvalidHeaderValue,
       ParseStatus::kInvalidHeaderValue},
      {"GET / HTTP/1.1\r\nHost: a\r\nhost: a\r\n\r\n", RefusalCause::kTwoHostHeaders,
       ParseStatus::kMalformed},
      {"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n",
       RefusalCause::kTransferEncodingOnHttp10, ParseStatus::kMalformed},
      {"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
       RefusalCause::kTwoTransferEncodings, ParseStatus::kUnsupportedTransferEncoding},
      {"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\n\r\n",
       RefusalCause::kUnsupportedTransferEncoding, ParseStatus::kUnsupportedTransferEncoding},
      {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 1, 2\r\n\r\n",
       RefusalCause::kConflictingContentLengths, ParseStatus::kMalformed},
      {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: +1\r\n\r\n", RefusalCause::kBadContentLength,
       ParseStatus::kMalformed},
      {"GET / HTTP/2.0\r\nHost: a\r\n\r\n", RefusalCause::kUnsupportedVersion,
       ParseStatus::kUnsupportedVersion},
      {"GET / HTTP/1.1\r\n\r\n", RefusalCause::kMissingHost, ParseStatus::kMissingHost},
      {"GET / HTTP/1.1\r\nHost: a/b\r\n\r\n", RefusalCause::kMalformedHost,
       ParseStatus::kMalformedHost},
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", RefusalCause::kNone, ParseStatus::kComplete},
      {"GET / HTTP/1.1\r\nHost: a\r\n", RefusalCause::kNone, ParseStatus::kIncomplete},
  };
  for (const auto& c : cases) {
    // Cut to 80 bytes because the first input is over a megabyte long and would flood the failure
    // message.
    SCOPED_TRACE(c.Input.substr(0, 80));
    const ParseResult result = parseRequest(c.Input);
    EXPECT_EQ(result.Cause, c.Cause);
    EXPECT_EQ(result.Status, c.Answer);
    // kNone is left out because it goes with two statuses, kComplete and kIncomplete, and so has
    // no single answer to map to.
    if (c.Cause != RefusalCause::kNone) {
      EXPECT_EQ(statusOf(c.Cause), c.Answer);
    }
  }
}

TEST(ParseRequest, ValueBytesAtEveryPosition) {
  // Values are checked in words of eight bytes, the last one overlapping;
  // a byte must count wherever it sits, in values of any length.
  const struct {
    // Tab and the bytes from 0x80 up are accepted in a value; the other control bytes here and
    // 0x7f are not. The cases 0x1f, 0x7e and 0x80 sit right at the edges of these groups.
    char Byte;
    ParseStatus Want;
  } cases[] = {
      {'\x00', ParseStatus::kInvalidHeaderValue}, {'\x01', ParseStatus::kInvalidHeaderValue},
      {'\x1f', ParseStatus::kInvalidHeaderValue}, {'\x7f', ParseStatus::kInvalidHeaderValue},
      {'\r', ParseStatus::kInvalidHeaderValue},   {'\x0b', ParseStatus::kInvalidHeaderValue},
      {'\t', ParseStatus::kComplete},             {' ', ParseStatus::kComplete},
      {'\x7e', ParseStatus::kComplete},           {'\x80', ParseStatus::kComplete},
      {'\xa0', ParseStatus::kComplete},           {'\xff', ParseStatus::kComplete},
  };
  for (const auto& c : cases) {
    // Lengths below, at and just above multiples of eight. A value of 9 bytes takes one word at 0
    // and a last one at 1, which overlap in seven bytes; a value of 3 is shorter than any word.
    for (const std::size_t length : {3u, 8u, 9u, 10u, 15u, 16u, 17u, 21u}) {
      // The first and last bytes stay v, because a blank or tab at either end would be trimmed and
      // the value read back would no longer equal the one sent.
      for (std::size_t at = 1; at + 1 < length; ++at) {
        // The cast through unsigned char prints 0xff as 255; where char is signed, a direct cast
        // to int would print -1.
        SCOPED_TRACE(::testing::Message() << "byte " << int(static_cast<unsigned char>(c.Byte))
                                          << " at " << at << " of " << length);
        std::string value(length, 'v');
        value[at] = c.Byte;
        const std::string input = "GET / HTTP/1.1\r\nHost: a\r\nX: " + value + "\r\n\r\n";
        const ParseResult result = parseRequest(input);
        ASSERT_EQ(result.Status, c.Want);
        if (c.Want == ParseStatus::kComplete) {
          EXPECT_EQ(result.Parsed.header("x"), value);
        }
      }
    }
  }
}

TEST(ParseRequest, HostBytesAtEveryPosition) {
  // Host values are read sixteen bytes at a look where enough follow, and
  // a byte at a time near the input's end; a byte must count the same
  // either way, wherever it sits.
  const std::string_view hostMarks = "!$%&'()*+,-.:;=@[]_~";
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    // A line feed would end the line inside the value, so the input would no longer hold one host
    // value of this length. Carriage returns inside a value have rows of their own in
    // kFailureCases.
    if (c == '\r' || c == '\n') continue;
    // Tab is exempt because header values in general may hold it. It is still no host byte, so
    // below it comes out as kMalformedHost rather than kInvalidHeaderValue.
    const bool forbidden = (byte < 0x20 && c != '\t') || byte == 0x7f;
    const bool hostByte = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || hostMarks.find(c) != std::string_view::npos;
    // The order of the two tests matters. Byte 0x01 is neither a value byte nor a host byte, and
    // the rule for values in general is the one that answers.
    const ParseStatus want = forbidden  ? ParseStatus::kInvalidHeaderValue
                             : hostByte ? ParseStatus::kComplete
                                        : ParseStatus::kMalformedHost;
    for (const std::size_t length : {3u, 15u, 16u, 17u, 33u}) {
      for (std::size_t at = 1; at + 1 < length; ++at) {
        // Both tails are needed to reach both ways of reading: with nothing after the head a
        // sixteen-byte look soon runs out of input, while the second request gives it bytes to
        // look at.
        for (const std::string_view after : {""sv, "GET / HTTP/1.1\r\nHost: next.example\r\n\r\n"sv}) {
          SCOPED_TRACE(::testing::Message() << "byte " << byte << " at " << at << " of " << length
                                            << (after.empty() ? " at the end" : " with more after"));
          std::string value(length, 'h');
          value[at] = c;
          // The odd capitals check that the host rule is applied to the name without regard to
          // case.
          const std::string input = "GET / HTTP/1.1\r\nhOST: " + value + "\r\n\r\n" + std::string(after);
          const ParseResult result = parseRequest(input);
          ASSERT_EQ(result.Status, want);
          if (want == ParseStatus::kComplete) {
            EXPECT_EQ(result.Parsed.header("Host"), value);
            // The request that follows must stay out of the count, even if a wide look at the host
            // value has already passed over some of its bytes.
            EXPECT_EQ(result.Consumed, input.size() - after.size());
          }
        }
      }
    }
  }
}

TEST(ParseRequest, PathBytesAtEveryPosition) {
  // Paths too are told sixteen bytes at a look where they can be.
  const struct {
    std::string_view Bytes;
    bool KeptRaw;  // the path is not its own plain encoding
  } plainCases[] = {
      {"az09AZ&'()*+,-./:;@[]_~!$=", false},
      {"\"^`{|}\\<>\x80\xff", true},
  };
  for (const auto& c : plainCases) {
    for (const char byte : c.Bytes) {
      // Lengths on both sides of one and two looks of sixteen bytes, counting the leading slash.
      for (const std::size_t length : {2u, 15u, 16u, 17u, 31u, 32u, 33u}) {
        // Starts at 1 because the leading slash is what makes the target a path. Unlike in the
        // tests of values, the last byte is tried as well, as nothing is trimmed from a path.
        for (std::size_t at = 1; at < length; ++at) {
          SCOPED_TRACE(::testing::Message() << "byte " << int(static_cast<unsigned char>(byte))
                                            << " at " << at << " of " << length);
          std::string target = "/" + std::string(length - 1, 'p');
          target[at] = byte;
          const std::string input = "GET " + target + " HTTP/1.1\r\nHost: a\r\n\r\n";
          const ParseResult result = parseRequest(input);
          ASSERT_EQ(result.Status, ParseStatus::kComplete);
          // No byte in either list is a percent sign, so decoding changes nothing and Path must
          // equal the target.
          EXPECT_EQ(result.Parsed.Path, target);
          // A byte such as { would be escaped in the plain encoding of the path, so the literal
          // spelling differs from it and is kept. For the first list the two spellings are the
          // same and RawPath stays empty.
          EXPECT_EQ(result.Parsed.RawPath, c.KeptRaw ? target : "");
        }
      }
    }
  }
  // A query or a fragment ends the path wherever it starts.
  for (const char mark : {'?', '#'}) {
    for (const std::size_t length : {2u, 16u, 17u, 33u}) {
      for (std::size_t at = 1; at < length; ++at) {
        SCOPED_TRACE(::testing::Message() << mark << " at " << at << " of " << length);
        std::string target = "/" + std::string(length - 1, 'p');
        target[at] = mark;
        const std::string input = "GET " + target + " HTTP/1.1\r\nHost: a\r\n\r\n";
        const ParseResult result = parseRequest(input);
        ASSERT_EQ(result.Status, ParseStatus::kComplete);
        // The mark itself belongs to neither part: /pp?p gives the path /pp and the query p.
        EXPECT_EQ(result.Parsed.Path, target.substr(0, at));
        // When the mark is the last byte, at + 1 equals the size, and substr then returns an empty
        // string instead of throwing. After a # the rest is dropped and no query is set.
        EXPECT_EQ(result.Parsed.RawQuery, mark == '?' ? target.substr(at + 1) : "");
      }
    }
  }
}

TEST(ParseRequest, ReusedResultKeepsNothingOfTheLast) {
  // Each head parsed into the result the one before it filled, which set
  // fields this one leaves at their start.
  const std::string_view heads[] = {
      "POST /a%2Fb?q=1 HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\nConnection: close\r\n"
      "X-One: 1\r\nX-Two: 2\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: a\r\n\r\n",
      "PUT / HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n",
      "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nContent-Length: 1\r\n"
      "Expect: 100-continue\r\n\r\n",
      "PRI * HTTP/2.0\r\n\r\n",
      "OPTIONS * HTTP/1.1\r\nHost: a\r\n\r\n",
      "GET /x HTTP/1.1\r\nHost: a b\r\n\r\n",
      "GET /y HTTP/1.1\r\nHost: a\r\n",
      "GET /%7e HTTP/1.1\r\nHost: a\r\n\r\n",
  };
  ParseResult reused;
  for (const std::string_view head : heads) {
    SCOPED_TRACE(head);
    // This overload fills a result the caller owns, so every field the new head does not set has
    // to be put back to its starting value.
    parseRequest(head, reused);
    // The one-argument form returns a result of its own, which serves as the reference with no
    // past.
    expectSameResult(reused, parseRequest(head));
  }
}

TEST(ParseRequest, ForbiddenByteAfterATab) {
  // A tab a value may hold must not hide a forbidden byte after it, in
  // the same word of eight or a later one.
  for (const std::size_t tab : {0u, 3u, 7u, 8u}) {
    // Counted from the value's start, tab 3 with gap 2 puts both bytes in the first word of eight,
    // tab 7 with gap 1 puts them on either side of a word boundary, and gap 9 moves the forbidden
    // byte to a later word.
    for (const std::size_t gap : {1u, 2u, 5u, 9u}) {
      SCOPED_TRACE(::testing::Message() << "tab at " << tab << ", forbidden byte " << gap << " after");
      // The 4 leaves three plain bytes after the forbidden one, so it is never the last byte of
      // the value.
      std::string value(tab + gap + 4, 'v');
      value[tab] = '\t';
      value[tab + gap] = '\x01';
      const std::string input = "GET / HTTP/1.1\r\nHost: a\r\nX: " + value + "\r\n\r\n";
      EXPECT_EQ(parseRequest(input).Status, ParseStatus::kInvalidHeaderValue);
    }
  }
}

TEST(ParseRequest, LineFaultsAnswerBeforeTheHeadEnds) {
  // A faulty line is answered once it has ended, before the head does;
  // until it ends, the bytes so far are a head still being read.
  const struct {
    std::string_view Input;
    // True for the inputs whose faulty line has no line feed yet. That holds even where no further
    // byte could mend the line, as with the carriage return followed by b.
    bool StillReading;
  } cases[] = {
      {"GET  / HTTP/1.1\r\n", false},
      {"GET / HTTP/1.1\r\nX: \x01\r\n", false},
      {"GET / HTTP/1.1\r\nHost: a\r\n folded\r\n", false},
      {"GET / HTTP/1.1\r\nX: a\x01b", true},
      {"GET / HTTP/1.1\r\nX: a\r", true},
      {"GET / HTTP/1.1\r\nX: a\rb", true},
      {"GET / HTTP/1.1\r\nX y", true},
      {"GET / HTTP/1.1\r\n folded", true},
      {"GET / HTTP/1.1\r", true},
      {"GET /a\x01 HTTP/1.1", true},
      {"GET / HTTP/1.1x", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Input);
    // Compares only whether the parse is still incomplete. Which refusal a faulty line gets is
    // checked by the failure and cause tables.
    EXPECT_EQ(parseRequest(c.Input).Status == ParseStatus::kIncomplete, c.StillReading);
  }
}

struct FramingCase {
  std::string_view Name;
  std::string_view Headers;  // between the request line and the empty line
  BodyKind Kind;
  // Zero for kNone and kChunked, where no length is known from the head. Kind therefore has to be
  // read first, because a Content-Length of 0 gives zero as well.
  std::uint64_t Length;
  // Set in the rows that send Transfer-Encoding together with Content-Length. The body is then
  // read as chunked, and the length is ignored so fully that even the unreadable x causes no
  // refusal.
  bool CloseAfter;
};

// The largest length is 2^63 - 1, although Length is an unsigned 64-bit field; one more is refused
// in kFailureCases. Repeated lengths collapse into one when they are equal, whether in one
// comma-separated line or in several.
constexpr FramingCase kFramingCases[] = {
    {"no framing", "", BodyKind::kNone, 0, false},
    {"length", "Content-Length: 12\r\n", BodyKind::kLength, 12, false},
    {"zero length", "Content-Length: 0\r\n", BodyKind::kLength, 0, false},
    {"leading zeros", "Content-Length: 007\r\n", BodyKind::kLength, 7, false},
    {"largest length", "Content-Length: 9223372036854775807\r\n", BodyKind::kLength,
     9223372036854775807u, false},
    {"identical lengths collapse", "Content-Length: 5\r\ncontent-length:  5 \r\n", BodyKind::kLength,
     5, false},
    {"identical length list", "Content-Length: 5, 5,5\r\n", BodyKind::kLength, 5, false},
    {"chunked", "Transfer-Encoding: chunked\r\n", BodyKind::kChunked, 0, false},
    {"chunked in capitals", "transfer-encoding: CHUNKED\r\n", BodyKind::kChunked, 0, false},
    {"chunked wins over a length", "Content-Length: 10\r\nTransfer-Encoding: chunked\r\n",
     BodyKind::kChunked, 0, true},
    {"chunked ignores a bad length", "Transfer-Encoding: chunked\r\nContent-Length: x\r\n",
     BodyKind::kChunked, 0, true},
};

TEST(ParseRequest, BodyFraming) {
  for (const FramingCase& c : kFramingCases) {
    SCOPED_TRACE(c.Name);
    // Ten bytes follow the head whatever its framing says. The row with length 12 must still be
    // complete, because the status speaks of the head alone and not of how much of the body has
    // arrived.
    const std::string input =
        "POST / HTTP/1.1\r\nHost: a\r\n" + std::string(c.Headers) + "\r\n0123456789";
    const ParseResult result = parseRequest(input);
    ASSERT_EQ(result.Status, ParseStatus::kComplete);
    EXPECT_EQ(result.Consumed, input.size() - 10);
    EXPECT_EQ(result.Body.Kind, c.Kind);
    EXPECT_EQ(result.Body.Length, c.Length);
    EXPECT_EQ(result.CloseAfter, c.CloseAfter);
    expectIncompleteBefore(input, result.Consumed);
  }
}

struct FlagCase {
  std::string_view Name;
  std::string_view Input;
  // Depends on the version. HTTP/1.1 sets it when Connection lists close; HTTP/1.0 sets it unless
  // Connection lists keep-alive, and close wins if both are listed.
  bool WantsClose;
  // Set for HTTP/1.0 alone, and not cleared by a close in the same list, so both flags can be true
  // at once. A caller has to look at WantsClose as well.
  bool Wants10KeepAlive;
  // Needs HTTP/1.1: the same Expect header on HTTP/1.0 is ignored, not refused, and so is an
  // expectation other than 100-continue.
  bool ExpectsContinue;
  // Separate from WantsClose: the preface sends no Connection header and leaves WantsClose false,
  // yet this is set.
  bool CloseAfter;
};

// Connection is read as a list of words, across commas and across repeated lines, and without
// regard to case. Words are matched whole, so closed does not count as close.
constexpr FlagCase kFlagCases[] = {
    {"http/1.1 persists", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", false, false, false, false},
    {"close", "GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", true, false, false, false},
    {"close in a list", "GET / HTTP/1.1\r\nHost: a\r\nConnection: Upgrade, CLOSE\r\n\r\n", true,
     false, false, false},
    {"close on a second line",
     "GET / HTTP/1.1\r\nHost: a\r\nConnection: te\r\nconnection: close\r\n\r\n", true, false,
     false, false},
    {"close as part of a word", "GET / HTTP/1.1\r\nHost: a\r\nConnection: closed\r\n\r\n", false,
     false, false, false},
    {"http/1.0 closes", "GET / HTTP/1.0\r\n\r\n", true, false, false, false},
    {"http/1.0 keep-alive", "GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", false, true, false,
     false},
    {"http/1.0 keep-alive and close", "GET / HTTP/1.0\r\nConnection: keep-alive, close\r\n\r\n",
     true, true, false, false},
    {"keep-alive means nothing to http/1.1",
     "GET / HTTP/1.1\r\nHost: a\r\nConnection: keep-alive\r\n\r\n", false, false, false, false},
    {"expect continue", "PUT / HTTP/1.1\r\nHost: a\r\nExpect: 100-Continue\r\n\r\n", false, false,
     true, false},
    {"expect something else", "PUT / HTTP/1.1\r\nHost: a\r\nExpect: 200-ok\r\n\r\n", false, false,
     false, false},
    {"expect continue on http/1.0", "PUT / HTTP/1.0\r\nExpect: 100-continue\r\n\r\n", true, false,
     false, false},
    {"the preface is not reused", "PRI * HTTP/2.0\r\n\r\n", false, false, false, true},
};

TEST(ParseRequest, ConnectionFlags) {
  for (const FlagCase& c : kFlagCases) {
    SCOPED_TRACE(c.Name);
    const ParseResult result = parseRequest(c.Input);
    ASSERT_EQ(result.Status, ParseStatus::kComplete);
    EXPECT_EQ(result.WantsClose, c.WantsClose);
    EXPECT_EQ(result.Wants10KeepAlive, c.Wants10KeepAlive);
    EXPECT_EQ(result.ExpectsContinue, c.ExpectsContinue);
    EXPECT_EQ(result.CloseAfter, c.CloseAfter);
  }
}

TEST(ParseRequest, PipelinedHeadsParseOneAtATime) {
  // Two whole heads and the start of a third in one buffer, as a client sends them when it does
  // not wait for answers.
  const std::string_view input =
      "GET /a HTTP/1.1\r\nHost: a\r\n\r\n"
      "GET /b?x HTTP/1.1\r\nHost: b\r\n\r\n"
      "GET /c HTTP/1.1\r\nHo";
  const ParseResult first = parseRequest(input);
  ASSERT_EQ(first.Status, ParseStatus::kComplete);
  EXPECT_EQ(first.Parsed.Path, "/a");
  // Consumed is the only link between the parses: it marks the first byte of the next request, so
  // an error of one byte here would spoil the second head.
  const std::string_view rest = input.substr(first.Consumed);
  const ParseResult second = parseRequest(rest);
  ASSERT_EQ(second.Status, ParseStatus::kComplete);
  EXPECT_EQ(second.Parsed.Path, "/b");
  EXPECT_EQ(second.Parsed.RawQuery, "x");
  // Both heads have a Host field; getting b shows that the second parse took its own and not the
  // one before it.
  EXPECT_EQ(second.Parsed.header("host"), "b");
  EXPECT_EQ(parseRequest(rest.substr(second.Consumed)).Status, ParseStatus::kIncomplete);
}

// A head of `total` bytes: one padding header fills it up.
std::string headOfSize(std::size_t total) {
  const std::string_view start = "GET / HTTP/1.1\r\nHost: a\r\nX-Pad: ";
  const std::string_view end = "\r\n\r\n";
  // total must be at least 36, the 32 bytes of start plus the 4 of end. Anything smaller would
  // wrap the unsigned subtraction and ask for a string of enormous size.
  return std::string(start) + std::string(total - start.size() - end.size(), 'p') +
         std::string(end);
}

TEST(ParseRequest, HeaderLimit) {
  // 1 MiB plus 4096 bytes. The number is written out so that a change of the constant shows up
  // here, since the rest of this test is stated in terms of the constant and would follow it.
  EXPECT_EQ(kHeaderLimit, 1052672u);

  const std::string atLimit = headOfSize(kHeaderLimit);
  const ParseResult fits = parseRequest(atLimit);
  // The limit is inclusive and counts the whole head, with its request line and closing empty
  // line.
  ASSERT_EQ(fits.Status, ParseStatus::kComplete);
  EXPECT_EQ(fits.Consumed, kHeaderLimit);
  // The 36 bytes are what headOfSize puts around the padding: 16 for the request line, 9 for Host,
  // 7 for the name X-Pad with its colon and blank, and 4 for the end.
  EXPECT_EQ(fits.Parsed.header("X-Pad").size(), kHeaderLimit - 36);
  // Bytes after the head (a body, the next request) do not count.
  EXPECT_EQ(parseRequest(atLimit + "more bytes").Status, ParseStatus::kComplete);

  // This head is well formed and has its end in the input, yet it is refused for being one byte
  // too long.
  EXPECT_EQ(parseRequest(headOfSize(kHeaderLimit + 1)).Status, ParseStatus::kTooLarge);

  // Without an end: still reading one byte short of the limit, too large at it.
  const std::string open = "GET /" + std::string(kHeaderLimit, 'a');
  // The cast to a view makes substr return another view; calling it on the string would copy a
  // megabyte.
  EXPECT_EQ(parseRequest(std::string_view(open).substr(0, kHeaderLimit - 1)).Status,
            ParseStatus::kIncomplete);
  // With the limit used up and no end seen, at least one more byte would be needed, so no
  // continuation could fit and there is no use in reading on.
  EXPECT_EQ(parseRequest(std::string_view(open).substr(0, kHeaderLimit)).Status,
            ParseStatus::kTooLarge);

  // Two megabytes of header lines.
  std::string many = "GET / HTTP/1.1\r\nHost: a\r\n";
  while (many.size() < 2 * 1024 * 1024) many += "X-Filler: 0123456789abcdef0123456789abcdef\r\n";
  EXPECT_EQ(parseRequest(many).Status, ParseStatus::kTooLarge);
  // The closing empty line is there this time, but about two megabytes in. A head whose end lies
  // beyond the limit is refused like one without an end.
  EXPECT_EQ(parseRequest(many + "\r\n").Status, ParseStatus::kTooLarge);

  // Empty lines before the request count as well.
  EXPECT_EQ(parseRequest(std::string(kHeaderLimit + 2, '\n')).Status, ParseStatus::kTooLarge);
}

// Every head of the tables above, complete and cut short at every byte.
std::vector<std::string> everyTableHead() {
  // Owned strings rather than views, because the framing heads are put together here and would not
  // outlive the function otherwise. The heads are returned whole; the tests that call this do the
  // cutting.
  std::vector<std::string> heads;
  for (const auto& c : kCompleteCases) heads.emplace_back(c.Input);
  for (const auto& c : kFailureCases) heads.emplace_back(c.Input);
  for (const auto& c : kFlagCases) heads.emplace_back(c.Input);
  for (const auto& c : kFramingCases) {
    // The framing table holds header lines only, so the request line and the ten body bytes are
    // added just as BodyFraming adds them.
    heads.push_back("POST / HTTP/1.1\r\nHost: a\r\n" + std::string(c.Headers) + "\r\n0123456789");
  }
  return heads;
}

TEST(ParseRequest, GeneralRulesGiveWhatTheShortWaysGive) {
  // Each input ends at a guard page, so a look that passes its end faults
  // rather than reading bytes of a longer literal.
  for (const std::string& head : everyTableHead()) {
    // The bound is inclusive: the whole head is compared as well as its prefixes, and cut 0
    // compares the two parses on empty input.
    for (std::size_t cut = 0; cut <= head.size(); ++cut) {
      // Made anew for each cut, since the guard has to sit right behind the last byte of this
      // prefix. Plain testing here names a namespace of this project, which is why gtest's Message
      // is written with a leading ::.
      const testing::GuardedBytes input(std::string_view(head).substr(0, cut));
      SCOPED_TRACE(::testing::Message() << head << " cut at " << cut);
      // The two must agree on refusals and unfinished heads too, not just on complete ones, so a
      // rule changed in one parse has to be changed in the other.
      expectSameResult(parseRequest(input.view()), parseRequestGeneral(input.view()));
    }
  }
}

TEST(ParseRequest, ResumedHeadGivesWhatAFreshParseGives) {
  // A head fed a byte at a time, each parse handed the last one's Resume:
  // while waiting it is incomplete or a refusal held back until the head
  // ends; otherwise it is the fresh parse of the same bytes.
  for (const std::string& head : everyTableHead()) {
    SCOPED_TRACE(head);
    ParseResult resumed;
    // Starts in its default state, which stands for a head of which nothing has been parsed yet.
    HeadResume resume;
    for (std::size_t cut = 1; cut <= head.size(); ++cut) {
      // The buffer of the previous cut is gone by now and the same bytes may lie at another
      // address, so what a HeadResume carries has to hold for the bytes and not for the place they
      // were in.
      const testing::GuardedBytes input(std::string_view(head).substr(0, cut));
      parseRequest(input.view(), resumed, resume);
      const ParseResult fresh = parseRequest(input.view());
      // Waiting, not the status, says whether the head is still open. A refusal may be known
      // already while the parser waits for the empty line, and it then has to be the one a fresh
      // parse gives.
      if (resumed.Resume.Waiting) {
        EXPECT_TRUE(resumed.Status == ParseStatus::kIncomplete || resumed.Status == fresh.Status)
            << "cut at " << cut;
        // Handed to the next round, whose input is the same head with one more byte. The input
        // always starts from the head's first byte and is not just the newly arrived part.
        resume = resumed.Resume;
        continue;
      }
      // The head has been answered for good, so the result must match a parse that saw all these
      // bytes at once. Bytes after the head are not fed in.
      expectSameResult(resumed, fresh);
      break;
    }
  }
  // A fault before the head ends is held back, and answered at its end.
  ParseResult result;
  parseRequest("GET / HTTP/1.1\r\nX: \x01\r\n", result);
  EXPECT_EQ(result.Status, ParseStatus::kInvalidHeaderValue);
  EXPECT_TRUE(result.Resume.Waiting);
  // Copied out because the next call refills result, the object it came from.
  const HeadResume resume = result.Resume;
  parseRequest("GET / HTTP/1.1\r\nX: \x01\r\nY: 1\r\n", result, resume);
  // The resumed parse does not repeat the refusal while the head is open: another whole line has
  // arrived but no empty line, so the status goes back to kIncomplete. A caller has to go by
  // Waiting to know whether to read on.
  EXPECT_EQ(result.Status, ParseStatus::kIncomplete);
  parseRequest("GET / HTTP/1.1\r\nX: \x01\r\nY: 1\r\n\r\n", result, result.Resume);
  // The last two lines are faultless, so this status comes from the line parsed first, carried
  // along through Resume.
  EXPECT_EQ(result.Status, ParseStatus::kInvalidHeaderValue);
  // Cleared once the head has ended, which marks the refusal as final; the same status came with
  // Waiting set after the first parse.
  EXPECT_FALSE(result.Resume.Waiting);
}

TEST(FixedAnswer, ExactBytes) {
  // kComplete and kIncomplete are no refusals and give empty bytes. The refusals carry Connection:
  // close and no Content-Length, so the client finds the end of the body by the connection
  // closing. For an unsupported transfer coding the body differs from the status line; in the
  // others it repeats the code and reason.
  const struct {
    ParseStatus Status;
    std::string_view Bytes;
  } cases[] = {
      {ParseStatus::kComplete, ""},
      {ParseStatus::kIncomplete, ""},
      {ParseStatus::kTooLarge,
       "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; "
       "charset=utf-8\r\nConnection: close\r\n\r\n431 Request Header Fields Too Large"},
      {ParseStatus::kUnsupportedTransferEncoding,
       "HTTP/1.1 501 Not Implemented\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: "
       "close\r\n\r\nUnsupported transfer encoding"},
      {ParseStatus::kUnsupportedVersion,
       "HTTP/1.1 505 HTTP Version Not Supported: unsupported protocol version\r\nContent-Type: "
       "text/plain; charset=utf-8\r\nConnection: close\r\n\r\n505 HTTP Version Not Supported: "
       "unsupported protocol version"},
      {ParseStatus::kMissingHost,
       "HTTP/1.1 400 Bad Request: missing required Host header\r\nContent-Type: text/plain; "
       "charset=utf-8\r\nConnection: close\r\n\r\n400 Bad Request: missing required Host header"},
      {ParseStatus::kMalformedHost,
       "HTTP/1.1 400 Bad Request: malformed Host header\r\nContent-Type: text/plain; "
       "charset=utf-8\r\nConnection: close\r\n\r\n400 Bad Request: malformed Host header"},
      {ParseStatus::kInvalidHeaderName,
       "HTTP/1.1 400 Bad Request: invalid header name\r\nContent-Type: text/plain; "
       "charset=utf-8\r\nConnection: close\r\n\r\n400 Bad Request: invalid header name"},
      {ParseStatus::kInvalidHeaderValue,
       "HTTP/1.1 400 Bad Request: invalid header value\r\nContent-Type: text/plain; "
       "charset=utf-8\r\nConnection: close\r\n\r\n400 Bad Request: invalid header value"},
      {ParseStatus::kMalformed,
       "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: "
       "close\r\n\r\n400 Bad Request"},
  };
  for (const auto& c : cases) {
    // The rows have no names, so the number of the status tells them apart in a failure message.
    SCOPED_TRACE(static_cast<int>(c.Status));
    EXPECT_EQ(fixedResponse(c.Status), c.Bytes);
  }
}

}  // namespace
}  // namespace tallycard::http
