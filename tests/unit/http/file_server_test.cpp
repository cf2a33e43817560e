/*
 * Runs the static file handler over an in-memory file tree and checks what comes back: status,
 * header fields, body and, in some tests, which paths were opened. Requests are described in
 * tables or inline; serve() mounts the handler under "/static/", builds the request, runs it and
 * returns what the writer recorded. Trees come from publicFiles() or are built in the test itself.
 * The fake keeps adding to its list of opened paths, so a test that reads the list takes a fresh
 * tree for each request, while others may share one between cases.
 */
#include "http/file_server.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "file_fakes.h"
#include "recording_writer.h"

namespace tallycard::http {
namespace {

using fakes::FakeFileSystem;
using testing::RecordingWriter;
using fakes::RequestSpec;

// Twelve bytes, and the range tests count on their positions: "hello!" is at 0-5, the first
// newline at 6, "yoyo" at 7-10 and the last newline at 11.
constexpr std::string_view kSomeText = "hello!\nyoyo\n";
constexpr std::string_view kCss = ".a{color:red}\n";
constexpr std::string_view kPlainType = "text/plain; charset=utf-8";
constexpr std::string_view kCssType = "text/css; charset=utf-8";
// A well-formed date for the conditional fields. some-text.txt is sent without Last-Modified, so a
// date from the client has nothing to be compared with.
constexpr std::string_view kDate = "Sun, 20 Dec 2026 05:42:04 GMT";

// Returns a new tree by value, so the nodes a test adds and the opens it causes stay with that
// test. No directory here has an index.html, so each is answered with a listing unless a test adds
// a page.
FakeFileSystem publicFiles() {
  FakeFileSystem files;
  files.dir("public")
      .dir("public/fonts")
      .dir("public/images")
      .file("public/out.css", kCss)
      .file("public/some-text.txt", kSomeText)
      .file("public/empty.txt", "");
  return files;
}

// Runs one request through a newly made handler. The tree is passed by const reference, yet its
// list of opened paths still grows, so a caller can read files.Opened afterwards.
RecordingWriter serve(const FileSystem& files, const RequestSpec& spec) {
  Handler handler = makeStaticHandler("/static/", files);
  RecordingWriter response;
  Request request = spec.build();
  handler(response, request);
  return response;
}

// The shape shared by answers that carry an error text: plain text, marked nosniff, and no
// Accept-Ranges even when the failure came after the file was found. Redirects and failed
// preconditions have empty bodies and are checked in their own tests.
void expectErrorAnswer(const RecordingWriter& response, int status, std::string_view body) {
  EXPECT_EQ(response.Status, status);
  EXPECT_EQ(response.sent("Content-Type"), kPlainType);
  EXPECT_EQ(response.sent("X-Content-Type-Options"), "nosniff");
  EXPECT_FALSE(response.sentHas("Accept-Ranges"));
  EXPECT_EQ(response.Body, body);
}

// The prefix has to match both the decoded path and, where there is one, the escaped path. What
// follows the prefix is looked up by its decoded form.
TEST(StaticHandler, PrefixAndLookupFailures) {
  struct Case {
    std::string_view Name;
    std::string Path;
    // Left empty where the case has no separate escaped form of Path.
    std::string_view RawPath;
    int Status;
  };
  // The two escaped cases decode to the same Path and differ only in where the escape sits.
  // "/static/public%2Fsome-text.txt" still starts with the literal "/static/" and is served;
  // "/st%61tic/..." does not, and gets 404. "/static" alone is also 404, not a redirect to
  // "/static/".
  const Case kCases[] = {
      {"file", "/static/public/some-text.txt", "", 200},
      {"escaped slash after the prefix", "/static/public/some-text.txt", "/static/public%2Fsome-text.txt", 200},
      {"escaped letter in the prefix", "/static/public/some-text.txt", "/st%61tic/public/some-text.txt", 404},
      {"other prefix", "/other/public/some-text.txt", "", 404},
      {"prefix without its slash", "/static", "", 404},
      {"missing file", "/static/public/missing.css", "", 404},
      {"missing directory with a slash", "/static/public/nothere/", "", 404},
      {"case differs", "/static/public/SOME-TEXT.TXT", "", 404},
      {"outside the tree", "/static/templates/", "", 404},
  };
  FakeFileSystem files = publicFiles();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Name);
    RecordingWriter response = serve(files, {.Path = c.Path, .RawPath = c.RawPath});
    // The 200 cases all name some-text.txt, so one expected body is enough.
    if (c.Status == 200) {
      EXPECT_EQ(response.Status, 200);
      EXPECT_EQ(response.Body, kSomeText);
    } else {
      expectErrorAnswer(response, 404, "404 page not found\n");
    }
  }
}

// Three rules are covered: a directory needs a trailing slash, a file must not have one, and a
// path ending in "/index.html" is sent to its directory. The query is carried over as it was
// written.
TEST(StaticHandler, Redirects) {
  struct Case {
    std::string Path;
    std::string_view RawQuery;
    // Relative to the request's own URL. For "/static/public" the last segment is replaced, so
    // "public/" leads to "/static/public/"; for "/static/public/out.css/" the "../" steps out of
    // the false directory and gives "/static/public/out.css".
    std::string_view Location;
  };
  // The "nothere" case redirects although no such directory exists, because the name alone
  // decides; the 404 would come from the request that follows.
  const Case kCases[] = {
      {"/static/public", "", "public/"},
      {"/static/public", "x=1", "public/?x=1"},
      {"/static/public/fonts", "a=1&b", "fonts/?a=1&b"},
      {"/static//public", "", "public/"},
      {"/static/public/../public", "", "public/"},
      {"/static/public/out.css/", "", "../out.css"},
      {"/static/public/out.css//", "v=2", "../out.css?v=2"},
      {"/static/index.html", "", "./"},
      {"/static/public/images/index.html", "", "./"},
      {"/static/nothere/index.html", "q", "./?q"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Path);
    // Built anew for each case, since the check on Opened below needs a list that starts empty.
    FakeFileSystem files = publicFiles();
    RecordingWriter response = serve(files, {.Path = c.Path, .RawQuery = c.RawQuery});
    EXPECT_EQ(response.Status, 301);
    EXPECT_EQ(response.sent("Location"), c.Location);
    EXPECT_FALSE(response.sentHas("Content-Type"));
    EXPECT_EQ(response.Body, "");
    // "index.html" redirects before the tree is consulted.
    if (c.Location.starts_with("./")) {
      EXPECT_TRUE(files.Opened.empty());
    }
  }
}

// Makes one step fail at a time: open, stat, listing aside, then the seeks and the size. Whether
// open or stat reports it, a missing file gives 404, a permission error 403 and other errors 500.
TEST(StaticHandler, FileSystemFailures) {
  struct Case {
    std::string_view Name;
    std::string FsPath;
    // The node added at FsPath, with the one setting that makes it fail.
    FakeFileSystem::Node Settings;
    std::string RequestPath;
    std::vector<HeaderField> Headers;
    int Status;
    std::string_view Body;
  };
  // File names matter in the seek cases. "public/blob" has no extension, so its type is detected
  // by reading, and the seek back to the start fails with 500. "public/stuck.css" gets its type
  // from the extension, so the first seek is the one to offset 1 for "bytes=1-2", and that failure
  // is a 416 carrying the error's own text.
  const Case kCases[] = {
      {"open: permission", "public/secret.css", {.Content = kCss, .OpenStatus = FsStatus::kPermission},
       "/static/public/secret.css", {}, 403, "403 Forbidden\n"},
      {"open: other", "public/secret.css", {.Content = kCss, .OpenStatus = FsStatus::kOther},
       "/static/public/secret.css", {}, 500, "500 Internal Server Error\n"},
      {"stat: gone", "public/gone.css", {.Content = kCss, .StatStatus = FsStatus::kNotExist},
       "/static/public/gone.css", {}, 404, "404 page not found\n"},
      {"stat: permission", "public/secret.css", {.Content = kCss, .StatStatus = FsStatus::kPermission},
       "/static/public/secret.css", {}, 403, "403 Forbidden\n"},
      {"stat: other", "public/secret.css", {.Content = kCss, .StatStatus = FsStatus::kOther},
       "/static/public/secret.css", {}, 500, "500 Internal Server Error\n"},
      {"directory: permission", "public/locked", {.IsDir = true, .OpenStatus = FsStatus::kPermission},
       "/static/public/locked/", {}, 403, "403 Forbidden\n"},
      {"seek back after detection", "public/blob", {.Content = "abc", .SeekFails = true},
       "/static/public/blob", {}, 500, "seeker can't seek\n"},
      {"negative size", "public/neg.css", {.Content = kCss, .Size = -1},
       "/static/public/neg.css", {}, 500, "negative content size computed\n"},
      {"seek to a range's start", "public/stuck.css", {.Content = kCss, .SeekFails = true},
       "/static/public/stuck.css", {{"Range", "bytes=1-2"}}, 416, "seek public/stuck.css: invalid argument\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Name);
    FakeFileSystem files = publicFiles();
    files.add(c.FsPath, c.Settings);
    RecordingWriter response = serve(files, {.Path = c.RequestPath, .Headers = c.Headers});
    expectErrorAnswer(response, c.Status, c.Body);
    EXPECT_FALSE(response.sentHas("Content-Range"));
  }
}

// The client gets a fixed sentence, while the path and the cause go only to the log on stderr.
TEST(StaticHandler, UnlistableDirectoryIsLogged) {
  FakeFileSystem files = publicFiles();
  // Opening succeeds and there is no index.html inside, so the handler goes on to the listing,
  // which is the step that fails.
  files.add("public/broken", {.IsDir = true, .ListStatus = FsStatus::kOther});
  ::testing::internal::CaptureStderr();
  RecordingWriter response = serve(files, {.Path = "/static/public/broken/"});
  // This call also ends the capture, so it comes before the ASSERT below, which could leave the
  // test early with stderr still redirected.
  const std::string logged = ::testing::internal::GetCapturedStderr();
  expectErrorAnswer(response, 500, "Error reading directory\n");
  // "YYYY/MM/DD HH:MM:SS " and the message, one line.
  ASSERT_EQ(logged.size(), 20 + std::string_view("http: error reading directory: readdirent public/broken: input/output error\n").size());
  // The timestamp varies from run to run, so its 20 characters (10 for the date, 8 for the time, 2
  // spaces) are skipped and only the rest is compared.
  EXPECT_EQ(logged.substr(20), "http: error reading directory: readdirent public/broken: input/output error\n");
}

// Each name is escaped twice, in different ways: percent-escaped for the href and HTML-escaped for
// the visible text.
TEST(StaticHandler, ListingEscapesNamesAndSortsThem) {
  FakeFileSystem files;
  // The names are added out of order. The listing goes by byte value, so "B-upper" comes before
  // "a:b" and the name starting with byte 0xC3 comes last.
  files.dir("odd")
      .file("odd/plain", "")
      .file("odd/a:b", "")
      .file("odd/amp&", "")
      .file("odd/apo'", "")
      .file("odd/h#x", "")
      .file("odd/lt<gt>", "")
      .file("odd/q?x", "")
      .file("odd/quo\"te", "")
      .file("odd/sp ace", "")
      .dir("odd/sub:dir")
      .file("odd/\xc3\xa9", "")
      .file("odd/B-upper", "");
  RecordingWriter response = serve(files, {.Path = "/static/odd/"});
  EXPECT_EQ(response.Status, 200);
  EXPECT_EQ(response.sent("Content-Type"), "text/html; charset=utf-8");
  // Without escaping, "#" and "?" in an href would start a fragment or a query. A colon is kept,
  // but the link gets "./" in front, as "a:b" would otherwise read as a URL with scheme "a".
  // Directories end in a slash in both places, which spares the client the redirect.
  EXPECT_EQ(response.Body,
            "<pre>\n"
            "<a href=\"B-upper\">B-upper</a>\n"
            "<a href=\"./a:b\">a:b</a>\n"
            "<a href=\"amp&\">amp&amp;</a>\n"
            "<a href=\"apo%27\">apo&#39;</a>\n"
            "<a href=\"h%23x\">h#x</a>\n"
            "<a href=\"lt%3Cgt%3E\">lt&lt;gt&gt;</a>\n"
            "<a href=\"plain\">plain</a>\n"
            "<a href=\"q%3Fx\">q?x</a>\n"
            "<a href=\"quo%22te\">quo&#34;te</a>\n"
            "<a href=\"sp%20ace\">sp ace</a>\n"
            "<a href=\"./sub:dir/\">sub:dir/</a>\n"
            "<a href=\"%C3%A9\">\xc3\xa9</a>\n"
            "</pre>\n");
}

// For a directory the handler first opens the directory, then tries index.html inside it, and
// lists the entries only when that page is missing.
TEST(StaticHandler, ListingsAndTheIndexAttempt) {
  struct Case {
    std::string Path;
    // The exact sequence of opens, failed ones included: index.html is recorded although it does
    // not exist. The mount point itself is opened as ".".
    std::vector<std::string> Opened;
    std::string_view Body;
  };
  const Case kCases[] = {
      {"/static/", {".", "index.html"}, "<pre>\n<a href=\"public/\">public/</a>\n</pre>\n"},
      {"/static/public/",
       {"public", "public/index.html"},
       "<pre>\n"
       "<a href=\"empty.txt\">empty.txt</a>\n"
       "<a href=\"fonts/\">fonts/</a>\n"
       "<a href=\"images/\">images/</a>\n"
       "<a href=\"out.css\">out.css</a>\n"
       "<a href=\"some-text.txt\">some-text.txt</a>\n"
       "</pre>\n"},
      {"/static/public/fonts/", {"public/fonts", "public/fonts/index.html"}, "<pre>\n</pre>\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Path);
    // Opened is compared as a whole, so paths left over from an earlier case would break the
    // match.
    FakeFileSystem files = publicFiles();
    RecordingWriter response = serve(files, {.Path = c.Path});
    EXPECT_EQ(response.Status, 200);
    EXPECT_EQ(response.Body, c.Body);
    EXPECT_EQ(files.Opened, c.Opened);
  }
}

// The page is served under the directory's own URL with no redirect, although asking for
// index.html by name does redirect. The type and the length of 12 are those of the page.
TEST(StaticHandler, DirectoryIndexPage) {
  FakeFileSystem files = publicFiles();
  files.dir("public/site").file("public/site/index.html", "<p>home</p>\n");
  RecordingWriter response = serve(files, {.Path = "/static/public/site/"});
  EXPECT_EQ(response.Status, 200);
  EXPECT_EQ(response.sent("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(response.sent("Content-Length"), "12");
  EXPECT_EQ(response.Body, "<p>home</p>\n");
}

// A listing has nothing to validate or cut. On some-text.txt, If-None-Match "*" gives 304,
// If-Match with a tag 412, "bytes=0-1" would give 206 and "bytes=a-b" gives 416; here they all get
// the plain 200.
TEST(StaticHandler, DirectoriesIgnoreConditionsAndRanges) {
  const std::vector<HeaderField> kHeaderSets[] = {
      {{"If-None-Match", "*"}},
      {{"If-Match", "\"x\""}},
      {{"Range", "bytes=0-1"}},
      {{"Range", "bytes=a-b"}},
      {{"If-Modified-Since", kDate}},
  };
  for (const std::vector<HeaderField>& headers : kHeaderSets) {
    // Uses the first field as the label, so no set may be empty.
    SCOPED_TRACE(headers[0].Name);
    FakeFileSystem files = publicFiles();
    RecordingWriter response = serve(files, {.Path = "/static/public/fonts/", .Headers = headers});
    EXPECT_EQ(response.Status, 200);
    EXPECT_EQ(response.Body, "<pre>\n</pre>\n");
  }
}

// Methods are not restricted: POST and DELETE get the file just as GET does. HEAD has the same
// fields, including the length of 12, with no body.
TEST(StaticHandler, WholeFileByMethod) {
  struct Case {
    std::string_view Method;
    std::string_view Body;
  };
  const Case kCases[] = {{"GET", kSomeText}, {"POST", kSomeText}, {"DELETE", kSomeText}, {"HEAD", ""}};
  FakeFileSystem files = publicFiles();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Method);
    RecordingWriter response = serve(files, {.Method = c.Method, .Path = "/static/public/some-text.txt"});
    EXPECT_EQ(response.Status, 200);
    EXPECT_EQ(response.sent("Content-Type"), kPlainType);
    EXPECT_EQ(response.sent("Accept-Ranges"), "bytes");
    EXPECT_EQ(response.sent("Content-Length"), "12");
    EXPECT_FALSE(response.sentHas("Last-Modified"));
    EXPECT_FALSE(response.sentHas("Etag"));
    EXPECT_EQ(response.Body, c.Body);
    // The bytes are the file system's own, never a copy.
    if (!c.Body.empty()) {
      // ASSERT, because the next line indexes the first view and must not run on an empty list.
      ASSERT_EQ(response.StaticViews.size(), 1u);
      EXPECT_EQ(response.StaticViews[0].data(), kSomeText.data());
    }
  }
}

// The extension decides first, even against the content: "PIC.PNG" holds text and is still
// image/png. With no extension, an empty one or an unknown one, the type is detected from the
// bytes.
TEST(StaticHandler, ContentTypes) {
  // 513 bytes, with the NUL at index 512, just past the part that detection reads. One place
  // earlier it would make the content look binary. The NUL is added as a char, since appending the
  // literal "\0" would add nothing.
  static const std::string kLongText = std::string(512, 'a') + '\0';
  struct Case {
    std::string Path;
    std::string_view Content;
    std::string_view Type;
  };
  // The font's view is given its length of 8 explicitly, because its first byte is NUL and a view
  // made from the bare literal would be empty.
  const Case kCases[] = {
      {"public/a.css", kCss, kCssType},
      {"public/PIC.PNG", "not a picture", "image/png"},    // lower case is tried
      {"public/a.svg", "<svg/>", "image/svg+xml"},
      {"public/font", std::string_view("\x00\x01\x00\x00rest", 8), "font/ttf"},  // no extension: detected
      {"public/notes", "hello!\n", kPlainType},
      {"public/name.", "hello!\n", kPlainType},
      {"public/bin.nosuchextension", "\x01\x02", "application/octet-stream"},
      {"public/long", kLongText, kPlainType},  // only the first 512 bytes are looked at
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Path);
    FakeFileSystem files = publicFiles();
    files.file(c.Path, c.Content);
    RecordingWriter response = serve(files, {.Path = "/static/" + c.Path});
    EXPECT_EQ(response.Status, 200);
    EXPECT_EQ(response.sent("Content-Type"), c.Type);
    EXPECT_EQ(response.sent("Content-Length"), std::to_string(c.Content.size()));
    EXPECT_EQ(response.Body, c.Content);
  }
}

// Covers requests that end up with one range, with the whole file, or with a 416.
TEST(StaticHandler, SingleRangesAndRangeErrors) {
  struct Case {
    std::string_view Name;
    std::string_view Method;
    std::vector<HeaderField> Headers;
    int Status;
    // Empty where no Content-Range is expected.
    std::string_view ContentRange;
    std::string_view ContentLength;
    std::string_view Body;
  };
  // A suffix counts from the end: "-3" starts at 12 - 3 = 9. An end past the file is clipped, so
  // "10-99" becomes 10-11. Elements that miss the file are dropped, so "0-0,100-" leaves one range
  // and a plain 206, not a multipart body. "0-,0-" adds up to 24 bytes, more than the file's 12,
  // so the whole file is sent. If-Range cannot match a file with neither tag nor date and turns
  // the range off, but only for GET and HEAD.
  const Case kCases[] = {
      {"first bytes", "GET", {{"Range", "bytes=0-4"}}, 206, "bytes 0-4/12", "5", "hello"},
      {"suffix", "GET", {{"Range", "bytes=-3"}}, 206, "bytes 9-11/12", "3", "yo\n"},
      {"open end", "GET", {{"Range", "bytes=7-"}}, 206, "bytes 7-11/12", "5", "yoyo\n"},
      {"end past the file", "GET", {{"Range", "bytes=10-99"}}, 206, "bytes 10-11/12", "2", "o\n"},
      {"non-overlapping element dropped", "GET", {{"Range", "bytes=0-0,100-"}}, 206, "bytes 0-0/12", "1", "h"},
      {"HEAD", "HEAD", {{"Range", "bytes=0-4"}}, 206, "bytes 0-4/12", "5", ""},
      {"POST", "POST", {{"Range", "bytes=0-4"}}, 206, "bytes 0-4/12", "5", "hello"},
      {"POST ignores If-Range", "POST", {{"Range", "bytes=0-4"}, {"If-Range", "\"x\""}}, 206, "bytes 0-4/12", "5",
       "hello"},
      {"nothing after the unit", "GET", {{"Range", "bytes="}}, 200, "", "12", kSomeText},
      {"more than the file", "GET", {{"Range", "bytes=0-,0-"}}, 200, "", "12", kSomeText},
      {"If-Range tag", "GET", {{"Range", "bytes=0-4"}, {"If-Range", "\"x\""}}, 200, "", "12", kSomeText},
      {"If-Range date", "HEAD", {{"Range", "bytes=0-4"}, {"If-Range", kDate}}, 200, "", "12", ""},
      {"no overlap", "GET", {{"Range", "bytes=100-"}}, 416, "bytes */12", "", "invalid range: failed to overlap\n"},
      {"last zero bytes", "GET", {{"Range", "bytes=-0"}}, 416, "bytes */12", "", "invalid range: failed to overlap\n"},
      {"reversed", "GET", {{"Range", "bytes=5-2"}}, 416, "", "", "invalid range\n"},
      {"other unit", "GET", {{"Range", "items=0-5"}}, 416, "", "", "invalid range\n"},
      {"letters", "GET", {{"Range", "bytes=a-b"}}, 416, "", "", "invalid range\n"},
  };
  FakeFileSystem files = publicFiles();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Name);
    RecordingWriter response =
        serve(files, {.Method = c.Method, .Path = "/static/public/some-text.txt", .Headers = c.Headers});
    EXPECT_EQ(response.Status, c.Status);
    EXPECT_EQ(response.sent("Content-Range"), c.ContentRange);
    EXPECT_EQ(response.Body, c.Body);
    if (c.Status == 416) {
      EXPECT_EQ(response.sent("Content-Type"), kPlainType);
      EXPECT_EQ(response.sent("X-Content-Type-Options"), "nosniff");
      continue;
    }
    EXPECT_EQ(response.sent("Content-Type"), kPlainType);
    EXPECT_EQ(response.sent("Accept-Ranges"), "bytes");
    EXPECT_EQ(response.sent("Content-Length"), c.ContentLength);
  }
}

// No range can overlap zero bytes. Where a 12-byte file answers "bytes=100-" with 416, an empty
// one is sent whole with 200.
TEST(StaticHandler, EmptyFileIgnoresNoOverlap) {
  for (std::string_view range : {"bytes=0-", "bytes=-5"}) {
    SCOPED_TRACE(range);
    FakeFileSystem files = publicFiles();
    RecordingWriter response = serve(files, {.Path = "/static/public/empty.txt", .Headers = {{"Range", range}}});
    EXPECT_EQ(response.Status, 200);
    EXPECT_EQ(response.sent("Content-Length"), "0");
    EXPECT_FALSE(response.sentHas("Content-Range"));
    EXPECT_EQ(response.Body, "");
  }
}

// With more than one range the positions move from the header into the parts, and the top-level
// type becomes multipart with a boundary made for that response.
TEST(StaticHandler, SeveralRanges) {
  FakeFileSystem files = publicFiles();
  std::vector<std::string> boundaries;
  for (std::string_view method : {"GET", "HEAD"}) {
    SCOPED_TRACE(method);
    RecordingWriter response = serve(
        files, {.Method = method, .Path = "/static/public/some-text.txt", .Headers = {{"Range", "bytes=0-4,6-10"}}});
    EXPECT_EQ(response.Status, 206);
    EXPECT_EQ(response.sent("Accept-Ranges"), "bytes");
    EXPECT_FALSE(response.sentHas("Content-Range"));
    // Worked out for a 60-character boundary: 141 bytes for the first part, 144 for the second,
    // which adds a leading line break and a longer "6-10", and 68 for the closing line. HEAD must
    // report the same figure.
    EXPECT_EQ(response.sent("Content-Length"), "353");
    const std::string_view type = response.sent("Content-Type");
    constexpr std::string_view kMultipart = "multipart/byteranges; boundary=";
    ASSERT_TRUE(type.starts_with(kMultipart)) << type;
    const std::string boundary(type.substr(kMultipart.size()));
    ASSERT_EQ(boundary.size(), 60u);
    EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef"), std::string::npos);
    boundaries.push_back(boundary);
    if (method == "HEAD") {
      EXPECT_EQ(response.Body, "");
      continue;
    }
    EXPECT_EQ(response.Body, "--" + boundary +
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
  }
  // Both entries exist here, since a failed ASSERT in the loop would already have ended the test.
  EXPECT_NE(boundaries[0], boundaries[1]);
}

// The file has no tag and no date. "*" matches because the file exists, a named tag such as "x"
// never matches, and dates are passed over.
TEST(StaticHandler, Preconditions) {
  struct Case {
    std::string_view Name;
    std::string_view Method;
    std::vector<HeaderField> Headers;
    int Status;
  };
  // A match on If-None-Match gives 304 for GET and HEAD but 412 for POST. In the last case
  // "bytes=a" alone would be a 416; the 412 shows that preconditions are settled before the range
  // is parsed.
  const Case kCases[] = {
      {"If-None-Match star, GET", "GET", {{"If-None-Match", "*"}}, 304},
      {"If-None-Match star, HEAD", "HEAD", {{"If-None-Match", "*"}}, 304},
      {"If-None-Match star, POST", "POST", {{"If-None-Match", "*"}}, 412},
      {"If-None-Match tag", "GET", {{"If-None-Match", "\"x\""}}, 200},
      {"If-Match tag", "GET", {{"If-Match", "\"x\""}}, 412},
      {"If-Match star", "GET", {{"If-Match", "*"}}, 200},
      {"dates", "GET", {{"If-Modified-Since", kDate}, {"If-Unmodified-Since", kDate}}, 200},
      {"precondition before range", "GET", {{"If-Match", "\"x\""}, {"Range", "bytes=a"}}, 412},
  };
  FakeFileSystem files = publicFiles();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Name);
    RecordingWriter response =
        serve(files, {.Method = c.Method, .Path = "/static/public/some-text.txt", .Headers = c.Headers});
    EXPECT_EQ(response.Status, c.Status);
    if (c.Status == 200) {
      EXPECT_EQ(response.Body, kSomeText);
      continue;
    }
    // Unlike the answers with an error text, 304 and 412 go out without a body and without the
    // fields that describe one.
    EXPECT_FALSE(response.sentHas("Content-Type"));
    EXPECT_FALSE(response.sentHas("Content-Length"));
    EXPECT_FALSE(response.sentHas("Accept-Ranges"));
    EXPECT_EQ(response.Body, "");
  }
}

}  // namespace
}  // namespace tallycard::http
