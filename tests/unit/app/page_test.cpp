/*
 * Renders the score card page and compares it byte for byte with a stored page, then drives the
 * same code through awkward data, failing templates and reused memory. Most tests go through
 * render(), which collects status, fields and body in a Recorder; answer() sends the page through
 * the real response writer instead, so that head and chunks can be checked. The small trees
 * further down reach failures at three points: while parsing, before the first byte, and after
 * part of the page. PageMemory kept between renderings must never show in the output.
 */
#include "app/page.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "embed/trees.h"
#include "http/abort.h"
#include "http/response.h"
#include "recording_writer.h"
#include "reuse/shelf.h"

namespace tallycard::app {
namespace {

using Recorder = testing::RecordingWriter;

// Binary mode keeps the line ends as stored. A file that cannot be opened gives "" rather than an
// error, which is why the first test asserts that the text is not empty.
std::string expectedPage() {
  std::ifstream file(TALLYCARD_EXPECTED_PAGE, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// Steps on by one character after a hit, so overlapping hits count: "aa" is found twice in "aaa".
std::size_t count(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

// Uses the form of renderPage that is given no kept memory. A parse failure leaves as an
// exception, and then there is no Recorder to look at.
Recorder render(const embed::Tree& tree, const ResultsSummaryData& data) {
  Recorder recorder;
  renderPage(tree, data, recorder);
  return recorder;
}

TEST(Page, RendersTheScoreCardFromTheRealTemplates) {
  Recorder page = render(embed::templates(), buildResultsData());
  EXPECT_EQ(page.Status, 200);
  EXPECT_TRUE(page.fields().empty());  // the type comes from detection
  const std::string want = expectedPage();
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(page.Body, want);

  EXPECT_TRUE(page.Body.starts_with("<!DOCTYPE html>\n"));
  // Neither the head's comments nor the score card file's shell and note.
  for (std::string_view absent : {"<!--", "-->", "stylesheet and the site icon",
                                  "which the stylesheet lacks", "THIS IS FILE FOR THE COMPONENT",
                                  "Only the block", "{{", "}}"}) {
    EXPECT_EQ(page.Body.find(absent), std::string::npos) << absent;
  }
  // The names without a closing bracket also match tags with attributes. The head tag keeps its
  // bracket, since without it a header tag would count too.
  for (std::string_view once : {"<html", "<head>", "<title>", "<main", "<footer", "<article"}) {
    EXPECT_EQ(count(page.Body, once), 1u) << once;
  }
  // One dt per category; the space after the name limits the count to opening tags that carry
  // attributes.
  EXPECT_EQ(count(page.Body, "<dt "), 4u);
  EXPECT_NE(page.Body.find("<div class=\"flex flex-row items-center px-5 h-12 text-sm rounded-lg "
                           "bg-summary-item-color/5\" style=\"--summary-item-color-var: 0deg 100% "
                           "67%\">\n              <img src=\"/static/public/images/icon-reaction.svg\""),
            std::string::npos);
  EXPECT_NE(page.Body.find("<title>Quenmoor | tallycard</title>"), std::string::npos);
}

// Memory kept from one rendering to the next, as the handler keeps it per
// thread, holds room only: renderings of different data in turn, through
// one kept memory, give the bytes that renderings in fresh memory give.
TEST(Page, MemoryKeptBetweenRenderingsChangesNoByte) {
  ResultsSummaryData empty = buildResultsData();
  // The list is const behind a shared pointer, so a test swaps in another list instead of changing
  // the one it was given.
  empty.Categories = std::make_shared<const std::vector<Category>>();
  ResultsSummaryData odd = buildResultsData();
  odd.Categories = std::make_shared<const std::vector<Category>>(std::vector<Category>{
      {"A & B", "\\65xpression", 2, "javascript:x"}, {"C", "1deg 2% 3%", 3, "/c?d=e"}});
  const ResultsSummaryData real = buildResultsData();
  PageMemory kept;
  // Each turn follows one with other data, so text, list entries or escaping choices left over
  // from the turn before would show as a difference. Both the step down to no categories and the
  // step back up from none are covered.
  const ResultsSummaryData* const turns[] = {&real, &odd, &empty, &real, &odd};
  for (const ResultsSummaryData* data : turns) {
    Recorder fresh = render(embed::templates(), *data);
    Recorder reused;
    renderPage(embed::templates(), *data, reused, kept);
    EXPECT_EQ(reused.Status, fresh.Status);
    EXPECT_EQ(reused.Body, fresh.Body);
  }
  // The turns only compare renderings with one another; this ties them to the stored page.
  EXPECT_EQ(render(embed::templates(), real).Body, expectedPage());
}

TEST(Page, EmptyCategoriesLeaveAnEmptyListBeforeTheLink) {
  ResultsSummaryData data = buildResultsData();
  data.Categories = std::make_shared<const std::vector<Category>>();
  Recorder page = render(embed::templates(), data);
  EXPECT_EQ(page.Status, 200);
  // The text around the range is still written when the range has no turns, so a line holding only
  // indentation stays between the list's tags.
  EXPECT_NE(page.Body.find("<dl class=\"flex flex-col gap-y-4\">\n            \n          </dl>\n"
                           "          <a href=\"/\""),
            std::string::npos);
  EXPECT_EQ(count(page.Body, "<dt "), 0u);
}

// One value is escaped differently by place: markup in text becomes entities, a colour that could
// add declarations to the style becomes ZgotmplZ, a javascript: address becomes #ZgotmplZ, and a
// quote inside an otherwise good address becomes %22.
TEST(Page, HostileValuesAreEscapedWhereTheyLand) {
  ResultsSummaryData data = buildResultsData();
  data.Categories = std::make_shared<const std::vector<Category>>(std::vector<Category>{
      {"<script>alert(1)</script>", "red; background: url(x)", 1, "javascript:alert(1)"},
      {"A & B", "\\65xpression", 2, "/icon.svg?x=\"y\""},
  });
  Recorder page = render(embed::templates(), data);
  EXPECT_EQ(page.Status, 200);
  for (std::string_view want : {
           "style=\"--summary-item-color-var: ZgotmplZ\">\n              <img src=\"#ZgotmplZ\"",
           "<dt class=\"flex-1 text-summary-item-color\">&lt;script&gt;alert(1)&lt;/script&gt;</dt>",
           "<dt class=\"flex-1 text-summary-item-color\">A &amp; B</dt>",
           "<img src=\"/icon.svg?x=%22y%22\"",
       }) {
    EXPECT_NE(page.Body.find(want), std::string::npos) << want;
  }
  // The check works because the page has no bare script tag of its own; one found here would have
  // come from the category name.
  EXPECT_EQ(page.Body.find("<script>"), std::string::npos);
}

TEST(Page, HandlerKeepsItsOwnCopyAndIgnoresTheRequest) {
  http::Handler handler;
  {
    // `data` is changed and then destroyed before the first call, so a handler that kept a
    // reference would show up here.
    ResultsSummaryData data = buildResultsData();
    handler = makePageHandler(data);
    data.TotalScore = 1;  // the handler's copy was taken before
  }
  http::Request get;
  get.Method = "GET";
  get.Path = "/";
  http::Request post;
  post.Method = "POST";
  post.Path = "/a/b/c";
  post.RawQuery = "x=1";
  const std::string want = expectedPage();
  // The GET comes again after the POST to show that no request leaves a trace in the next answer.
  for (const http::Request* request : {&get, &post, &get}) {
    Recorder page;
    handler(page, *request);
    EXPECT_EQ(page.Status, 200);
    EXPECT_EQ(page.Body, want);
  }
}

TEST(Page, ConcurrentRenderingsEachGetTheWholePage) {
  http::Handler handler = makePageHandler(buildResultsData());
  const std::string want = expectedPage();
  std::vector<std::string> bodies(8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < bodies.size(); ++t) {
    // Each thread writes only its own element and the main thread reads after the joins, so
    // `bodies` needs no lock. The element is filled only when all 20 rounds matched; a mismatch
    // leaves it empty and the comparison at the end fails.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        Recorder page;
        handler(page, http::Request{});
        if (page.Body != want) return;
      }
      bodies[t] = want;
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& body : bodies) EXPECT_EQ(body, want);
}

// Small trees in place of the real one, to reach the failure paths.
constexpr embed::Entry kMissingScoreCard[] = {
    {"templates/", ""},
    {"templates/index.html", "<!DOCTYPE html>{{template \"tallycard\" .}}"},
};
constexpr embed::Entry kBrokenScoreCard[] = {
    {"templates/", ""},
    {"templates/index.html", "<!DOCTYPE html>{{template \"tallycard\" .}}"},
    {"templates/summary-component.html", "{{block \"tallycard\" .}}\n{{range .Categories}}"},
};
// Parses well, but puts a value where an attribute name belongs. That is refused before any
// output.
constexpr embed::Entry kUnplaceable[] = {
    {"templates/", ""},
    {"templates/index.html", "<!DOCTYPE html>{{template \"tallycard\" .}}"},
    {"templates/summary-component.html", "{{define \"tallycard\"}}<p {{.TotalScore}}>{{end}}"},
};
// Text and a good value come before the unknown field, so the error strikes when part of the page
// is already written.
constexpr embed::Entry kFailsMidway[] = {
    {"templates/", ""},
    {"templates/index.html", "<!DOCTYPE html><p>{{.TotalScore}}</p>{{.Missing}}"},
    {"templates/summary-component.html", ""},
};

// A template that does not parse is reported by a HandlerAbort whose text is the parse error.
// Nothing may reach the writer before that: the status stays 0 and the body empty.
TEST(Page, ParseFailureAbortsTheRequestWithTheParseError) {
  constexpr struct {
    std::string_view Name;
    embed::Tree Templates;
    std::string_view Reason;
  } kCases[] = {
      {"missing file", embed::Tree(kMissingScoreCard),
       "template: pattern matches no files: \"templates/summary-component.html\""},
      {"syntax error", embed::Tree(kBrokenScoreCard),
       "template \"summary-component.html\", line 2: missing {{end}} for {{range}} of line 2"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Name);
    Recorder page;
    try {
      renderPage(c.Templates, buildResultsData(), page);
      ADD_FAILURE() << "no abort";
    } catch (const http::HandlerAbort& abort) {
      EXPECT_EQ(std::string_view(abort.what()), c.Reason);
    }
    EXPECT_EQ(page.Status, 0);
    EXPECT_EQ(page.Body, "");
  }
}

// What the client sees depends on whether bytes went out first. With none written, the error
// becomes a full 500 answer in plain text; after a part, status and type can no longer change and
// the message is added to the body.
TEST(Page, ExecutionErrorBecomesTheErrorAnswer) {
  Recorder before = render(embed::Tree(kUnplaceable), buildResultsData());
  EXPECT_EQ(before.Status, 500);
  const std::vector<std::pair<std::string, std::string>> kErrorFields = {
      {"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}};
  EXPECT_EQ(before.fields(), kErrorFields);
  EXPECT_EQ(before.Body,
            "template \"tallycard\" (summary-component.html), line 1: cannot place action "
            "{{.TotalScore}} in attribute name context\n");

  // After part of the page the status stays; the text follows the page.
  Recorder after = render(embed::Tree(kFailsMidway), buildResultsData());
  EXPECT_EQ(after.Status, 200);
  EXPECT_EQ(after.Body,
            "<!DOCTYPE html><p>76</p>template \"index.html\", line 1: {{.Missing}}: "
            "ResultsSummaryData has no field \"Missing\"\n");
}

// Memory that a failed parse or a failed execution left is room like any
// other: the next rendering through it is the whole page, and the memory
// holds no node, template or open action between renderings.
TEST(Page, MemoryKeptThroughFailuresChangesNoByte) {
  PageMemory kept;
  // Looks inside each list, not at how many lists there are: emptied lists may stay for their
  // room, but an entry left in one of them could reach the next rendering.
  auto holdsRoomOnly = [&kept] {
    for (const auto& list : kept.Parse.NodeLists) {
      if (!list.empty()) return false;
    }
    return kept.Parse.SetTemplates.empty() && kept.Parse.Building.empty() &&
           kept.Parse.Finished.empty() && kept.Parse.Open.empty();
  };
  const embed::Tree broken(kBrokenScoreCard), unplaceable(kUnplaceable),
      failsMidway(kFailsMidway);
  // Covers a failed parse, a failure before output and one midway, then a failed parse again after
  // good renderings. Only `broken` throws; the other two put their error into `failed`.
  for (const embed::Tree* tree : {&broken, &unplaceable, &failsMidway, &broken}) {
    Recorder failed;
    try {
      renderPage(*tree, buildResultsData(), failed, kept);
    } catch (const http::HandlerAbort&) {
    }
    kept.Plan.clear();  // as the handler leaves it
    EXPECT_TRUE(holdsRoomOnly());
    Recorder page;
    renderPage(embed::templates(), buildResultsData(), page, kept);
    kept.Plan.clear();
    EXPECT_TRUE(holdsRoomOnly());
    EXPECT_EQ(page.Body, expectedPage());
  }
  // Without this, holdsRoomOnly would also pass if the memory had simply been thrown away.
  EXPECT_FALSE(kept.Parse.NodeLists.empty());  // the room is kept
}

// The answer the server's own writer makes of one rendering from `tree`.
std::string answer(const embed::Tree& tree) {
  http::ConnectionOutput output;
  http::Response response(output, {.Request = {}, .Date = "Sun, 20 Dec 2026 05:42:04 GMT"});
  renderPage(tree, buildResultsData(), response);
  // finish() must come before the output is gathered, because it ends the response, for instance
  // with the last chunk.
  response.finish();
  return output.flatten();
}

TEST(Page, HandlerRendersInTheWorkersMemory) {
  // Through a writer of a worker, the handler leases the worker's page
  // memory and gives it back: the next rendering reuses it, and every one
  // sends the bytes of a rendering in memory of its own.
  const http::Handler handler = makePageHandler(buildResultsData());
  const std::string want = answer(embed::templates());
  reuse::Shelf shelf;
  // The first round finds an empty shelf; the second can take what the first gave back.
  for (int round = 0; round < 2; ++round) {
    http::ConnectionOutput output;
    http::Response response(output, {.Date = "Sun, 20 Dec 2026 05:42:04 GMT", .Shelf = &shelf});
    handler(response, http::Request{});
    response.finish();
    // Compared inside EXPECT_TRUE so that a mismatch does not print two whole pages.
    EXPECT_TRUE(output.flatten() == want) << round;
  }
  // In a build that keeps no spares, kKeepSpares is false and the shelf has to be empty here.
  EXPECT_EQ(shelf.of<std::unique_ptr<PageMemory>>().take() != nullptr, reuse::kKeepSpares);
}

TEST(Page, GoesOutInBufferSizedChunks) {
  const std::string got = answer(embed::templates());
  const std::string_view head =
      "HTTP/1.1 200 OK\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\n"
      "Content-Type: text/html; charset=utf-8\r\nTransfer-Encoding: chunked\r\n\r\n";
  // An assertion, since the substr at the end of the test needs `got` to be at least as long as
  // the head.
  ASSERT_TRUE(got.starts_with(head)) << got.substr(0, 200);
  const std::string want = expectedPage();
  // Makes sure of at least two full chunks and a further one.
  ASSERT_GT(want.size(), 2 * http::kResponseBufferSize);
  std::string chunked;
  // Builds the expected body: each chunk is its size in hex, the bytes and a line end, so 255
  // bytes would start with "ff". The last chunk holds what is left, and a page that is an exact
  // multiple of the buffer gets no empty chunk in the middle, which would end the body early.
  for (std::size_t at = 0; at < want.size(); at += http::kResponseBufferSize) {
    const std::string_view chunk = std::string_view(want).substr(at, http::kResponseBufferSize);
    std::ostringstream line;
    line << std::hex << chunk.size() << "\r\n";
    chunked += line.str();
    chunked += chunk;
    chunked += "\r\n";
  }
  EXPECT_TRUE(got.substr(head.size()) == chunked + "0\r\n\r\n");
}

TEST(Page, ErrorAfterPartOfThePageFollowsItsBytes) {
  // The short answer goes out with a length instead of chunks: 24 bytes of page and 87 of error
  // text make 111. The type is still HTML, as the page came first.
  EXPECT_EQ(answer(embed::Tree(kFailsMidway)),
            "HTTP/1.1 200 OK\r\nDate: Sun, 20 Dec 2026 05:42:04 GMT\r\nContent-Length: 111\r\n"
            "Content-Type: text/html; charset=utf-8\r\n\r\n"
            "<!DOCTYPE html><p>76</p>template \"index.html\", line 1: {{.Missing}}: "
            "ResultsSummaryData has no field \"Missing\"\n");
}

}  // namespace
}  // namespace tallycard::app
