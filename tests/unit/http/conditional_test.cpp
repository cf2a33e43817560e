/*
 * Runs request headers through checkPreconditions() and compares the verdict and the range left in
 * force, then checks which headers writeNotModified() drops. The check gets only the request and
 * no tag or date of the resource, so a star is the one value that can match. Each row builds a
 * fresh request, which keeps the cases independent of each other.
 */
#include "http/conditional.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "file_fakes.h"
#include "recording_writer.h"

namespace tallycard::http {
namespace {

using testing::RecordingWriter;
using fakes::RequestSpec;

// Serves the date conditions and If-Range alike, as its exact value decides nothing in these
// cases.
constexpr std::string_view kDate = "Sun, 20 Dec 2026 05:42:04 GMT";

TEST(CheckPreconditions, Cases) {
  struct Case {
    std::string_view Name;
    std::string_view Method;
    std::vector<HeaderField> Headers;
    Precondition Want;
    // The range that should still apply after the check. Rows that leave it out expect an empty
    // one, either because no Range was sent or because If-Range voided it.
    std::string_view Range = {};
  };
  // A list is scanned element by element until a star or a malformed element. In "\"a\", W/\"b\"
  // ,*" both tags are passed over and the star matches, while "bogus, *" stops before its star.
  // Stopping counts as no match, which fails If-Match but lets If-None-Match proceed. A matching
  // If-None-Match gives kNotModified for GET and HEAD and kFailed for other methods, compared with
  // case, so "get" fails. If-Match is judged first, and If-Range matters only for GET and HEAD.
  const Case kCases[] = {
      {"no conditions", "GET", {}, Precondition::kProceed},
      {"empty If-Match is absent", "GET", {{"If-Match", ""}}, Precondition::kProceed},
      {"If-Match star", "GET", {{"If-Match", "*"}}, Precondition::kProceed},
      {"If-Match strong tag", "GET", {{"If-Match", "\"abc\""}}, Precondition::kFailed},
      {"If-Match weak tag", "GET", {{"If-Match", "W/\"abc\""}}, Precondition::kFailed},
      {"If-Match tags then star", "GET", {{"If-Match", "\"a\", W/\"b\" ,*"}}, Precondition::kProceed},
      {"If-Match empty elements then star", "GET", {{"If-Match", " , ,\t*"}}, Precondition::kProceed},
      {"If-Match malformed ends the scan", "GET", {{"If-Match", "bogus, *"}}, Precondition::kFailed},
      {"If-Match unterminated tag", "GET", {{"If-Match", "\"abc, *"}}, Precondition::kFailed},
      {"If-Match star on POST", "POST", {{"If-Match", "*"}}, Precondition::kProceed},
      {"If-None-Match star on GET", "GET", {{"If-None-Match", "*"}}, Precondition::kNotModified},
      {"If-None-Match star on HEAD", "HEAD", {{"If-None-Match", "*"}}, Precondition::kNotModified},
      {"If-None-Match star on POST", "POST", {{"If-None-Match", "*"}}, Precondition::kFailed},
      {"If-None-Match star on lower-case get", "get", {{"If-None-Match", "*"}}, Precondition::kFailed},
      {"If-None-Match strong tag", "GET", {{"If-None-Match", "\"x\""}}, Precondition::kProceed},
      {"If-None-Match weak tag", "GET", {{"If-None-Match", "W/\"x\""}}, Precondition::kProceed},
      {"If-None-Match empty tag", "GET", {{"If-None-Match", "\"\""}}, Precondition::kProceed},
      {"If-None-Match tag then star", "GET", {{"If-None-Match", "\"x\", *"}}, Precondition::kNotModified},
      {"If-None-Match malformed then star", "GET", {{"If-None-Match", "x, *"}}, Precondition::kProceed},
      {"If-None-Match junk after a tag", "GET", {{"If-None-Match", "\"x\"y, *"}}, Precondition::kProceed},
      {"If-None-Match control byte in tag", "GET", {{"If-None-Match", "\"a\x01\", *"}}, Precondition::kProceed},
      {"If-Match passes, If-None-Match matches", "GET",
       {{"If-Match", "*"}, {"If-None-Match", "*"}}, Precondition::kNotModified},
      {"If-Match fails first", "GET",
       {{"If-Match", "\"x\""}, {"If-None-Match", "*"}}, Precondition::kFailed},
      {"date conditions never decide", "GET",
       {{"If-Modified-Since", kDate}, {"If-Unmodified-Since", kDate}}, Precondition::kProceed},
      {"Range applies", "GET", {{"Range", "bytes=0-1"}}, Precondition::kProceed, "bytes=0-1"},
      {"Range on POST applies", "POST", {{"Range", "bytes=0-1"}}, Precondition::kProceed, "bytes=0-1"},
      {"If-Range tag voids Range", "GET",
       {{"Range", "bytes=0-1"}, {"If-Range", "\"x\""}}, Precondition::kProceed},
      {"If-Range date voids Range on HEAD", "HEAD",
       {{"Range", "bytes=0-1"}, {"If-Range", kDate}}, Precondition::kProceed},
      {"If-Range not consulted on POST", "POST",
       {{"Range", "bytes=0-1"}, {"If-Range", "\"x\""}}, Precondition::kProceed, "bytes=0-1"},
      {"If-Range alone", "GET", {{"If-Range", "\"x\""}}, Precondition::kProceed},
      {"not modified wins over Range", "GET",
       {{"Range", "bytes=0-1"}, {"If-None-Match", "*"}}, Precondition::kNotModified},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Name);
    Request request = RequestSpec{.Method = c.Method, .Path = "/x", .Headers = c.Headers}.build();
    PreconditionResult got = checkPreconditions(request);
    EXPECT_EQ(got.Outcome, c.Want);
    // With another verdict no content is going to be sent, so the range is left unchecked there.
    if (c.Want == Precondition::kProceed) {
      EXPECT_EQ(got.Range, c.Range);
    }
  }
}

// Headers are set beforehand as if a full response were being prepared. Those describing the body
// must go, because a 304 carries none, while Accept-Ranges has to survive to show that the header
// set isn't simply emptied.
TEST(WriteNotModified, DropsBodyHeadersOnly) {
  RecordingWriter response;
  response.header().set("Content-Type", "text/css; charset=utf-8");
  response.header().set("Content-Length", "14466");
  response.header().set("Content-Encoding", "gzip");
  response.header().set("Accept-Ranges", "bytes");
  writeNotModified(response);
  EXPECT_EQ(response.Status, 304);
  EXPECT_FALSE(response.sentHas("Content-Type"));
  EXPECT_FALSE(response.sentHas("Content-Length"));
  EXPECT_FALSE(response.sentHas("Content-Encoding"));
  EXPECT_EQ(response.sent("Accept-Ranges"), "bytes");
  EXPECT_EQ(response.Body, "");
}

}  // namespace
}  // namespace tallycard::http
