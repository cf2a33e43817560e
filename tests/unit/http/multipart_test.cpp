/*
 * Tests the multipart body for several byte ranges at two levels. ByteRangesBody is first written
 * straight into a recording writer and compared with bodies spelled out in full, at once and in
 * batches of various sizes. Then whole requests go through the real request stream, with the
 * output emptied between batches, to check that the same bytes arrive, that memory held stays
 * bounded and that the next request is answered in its turn. The random boundary is checked last.
 */
#include "http/multipart.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "file_fakes.h"
#include "http/file_server.h"
#include "http/request_stream.h"
#include "log_capture.h"
#include "recording_writer.h"

namespace tallycard::http {
namespace {

// Twelve bytes; the ranges below are positions in it, and views of the parts are compared by
// address with it.
constexpr std::string_view kText = "hello!\nyoyo\n";

TEST(ByteRangesBody, LayoutAndLength) {
  struct Case {
    std::string_view Name;
    std::vector<ByteRange> Ranges;
    std::string_view Want;
  };
  // Parts come out in the order asked for, neither sorted nor merged: {0, 2} and {1, 2} share the
  // byte at 1 and it is sent twice.
  const Case kCases[] = {
      {"two parts",
       {{0, 5}, {6, 5}},
       "--B0undary\r\n"
       "Content-Range: bytes 0-4/12\r\n"
       "Content-Type: text/plain; charset=utf-8\r\n"
       "\r\n"
       "hello"
       "\r\n--B0undary\r\n"
       "Content-Range: bytes 6-10/12\r\n"
       "Content-Type: text/plain; charset=utf-8\r\n"
       "\r\n"
       "\nyoyo"
       "\r\n--B0undary--\r\n"},
      {"out of order, overlapping",
       {{11, 1}, {0, 2}, {1, 2}},
       "--B0undary\r\n"
       "Content-Range: bytes 11-11/12\r\n"
       "Content-Type: text/plain; charset=utf-8\r\n"
       "\r\n"
       "\n"
       "\r\n--B0undary\r\n"
       "Content-Range: bytes 0-1/12\r\n"
       "Content-Type: text/plain; charset=utf-8\r\n"
       "\r\n"
       "he"
       "\r\n--B0undary\r\n"
       "Content-Range: bytes 1-2/12\r\n"
       "Content-Type: text/plain; charset=utf-8\r\n"
       "\r\n"
       "el"
       "\r\n--B0undary--\r\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Name);
    auto body = std::make_unique<ByteRangesBody>(RangeList(c.Ranges), "B0undary", "text/plain; charset=utf-8",
                                                 12, kText);
    // Read before the body is moved into the writer; afterwards the pointer is empty.
    EXPECT_EQ(body->length(), static_cast<std::int64_t>(c.Want.size()));
    testing::RecordingWriter response;
    response.writeFrom(std::move(body));
    EXPECT_EQ(response.Body, c.Want);
    // The file's bytes go out by reference, one view per part.
    ASSERT_EQ(response.StaticViews.size(), c.Ranges.size());
    for (std::size_t i = 0; i < c.Ranges.size(); ++i) {
      EXPECT_EQ(response.StaticViews[i].data(), kText.data() + c.Ranges[i].Start);
      EXPECT_EQ(response.StaticViews[i].size(), static_cast<std::size_t>(c.Ranges[i].Length));
    }
  }
}

// The lines before a part's bytes, and the closing line, spelled out.
std::string partHead(std::string_view boundary, const ByteRange& range, std::size_t size, bool first) {
  // ByteRange has a start and a length, while the header names the last byte, hence the - 1: {6,
  // 5} becomes "6-10". The line break before a later boundary belongs to the delimiter, not to the
  // part before it.
  return std::string(first ? "" : "\r\n") + "--" + std::string(boundary) + "\r\nContent-Range: bytes " +
         std::to_string(range.Start) + "-" + std::to_string(range.Start + range.Length - 1) + "/" +
         std::to_string(size) + "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
}

TEST(ByteRangesBody, BatchesOfAnyBudgetJoinToTheWholeBody) {
  // Repeats and the last byte of the file are included, so a batch can end between two equal
  // parts.
  const std::vector<ByteRange> ranges = {{0, 1}, {0, 1}, {0, 1}, {5, 3}, {5, 3}, {11, 1}};
  std::string want;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    want += partHead("B", ranges[i], 12, i == 0);
    want += kText.substr(static_cast<std::size_t>(ranges[i].Start), static_cast<std::size_t>(ranges[i].Length));
  }
  want += "\r\n--B--\r\n";
  // With a one-letter boundary a part takes about 80 bytes, so the budgets fall below one part,
  // between one and two, just above three (78 + 80 + 80 = 238), and far above all six.
  for (std::size_t budget : {std::size_t{1}, std::size_t{100}, std::size_t{250}, kBodyBatchBytes}) {
    SCOPED_TRACE(budget);
    ByteRangesBody body(RangeList(ranges), "B", "text/plain; charset=utf-8", 12, kText);
    EXPECT_EQ(body.length(), static_cast<std::int64_t>(want.size()));
    testing::RecordingWriter response;
    // Starts at 1 because the loop counts only the calls that return false; the call that finishes
    // the body returns true and is not counted there.
    int batches = 1;
    while (!body.writeNext(response, budget)) ++batches;
    EXPECT_EQ(response.Body, want);
    // Every batch but the last holds at least one part; a budget below one
    // part still moves on by a part a batch.
    if (budget == 1) {
      // Six batches for six parts: the closing line goes out with the last part, not in a batch of
      // its own.
      EXPECT_EQ(batches, static_cast<int>(ranges.size()));
    } else if (budget == kBodyBatchBytes) {
      EXPECT_EQ(batches, 1);
    }
  }
}

// A file of 5,000 bytes, and requests for it through the real request
// stream, answered batch by batch as a connection that drains would.
class StreamedRanges : public ::testing::Test {
 protected:
  // A fixed clock keeps the time-dependent fields equal between the GET and HEAD answers that are
  // compared below.
  static std::time_t fixedNow() { return 1797745324; }

  struct Answered {
    std::string Wire;
    std::size_t MostHeld = 0;  // the most the output held at any time
    // Counts the resume() calls only, not what feed() writes itself.
    int Batches = 0;
  };

  // Feeds all requests at once, then takes everything out of the output before each resume(),
  // until the stream has nothing more to do.
  Answered answer(std::string_view requests) {
    const ConnectionSettings settings{handler_, fixedNow, &log_.logger()};
    WorkerMemos memos;
    RequestStream stream(settings, "192.0.2.1:1234", memos);
    ConnectionOutput output;
    Answered run;
    stream.feed(requests, output);
    for (;;) {
      // Measured before the output is cleared, which is when it is fullest in each round.
      run.MostHeld = std::max(run.MostHeld, output.held());
      run.Wire += output.flatten();
      output.clear();
      if (!stream.ready()) break;
      stream.resume(output);
      ++run.Batches;
    }
    return run;
  }

  static std::string request(std::string_view method, std::string_view range) {
    return std::string(method) + " /static/big.txt HTTP/1.1\r\nHost: h\r\nRange: " + std::string(range) +
           "\r\n\r\n";
  }

  // The byte at position i is 'a' + i % 26, so a part taken from a wrong offset shows up unless it
  // is off by a multiple of 26.
  static std::string content() {
    std::string text;
    for (int i = 0; text.size() < 5000; ++i) text += static_cast<char>('a' + i % 26);
    return text;
  }

  // Static, so the bytes stay in place for as long as a fixture's files refer to them.
  inline static const std::string kContent = content();
  fakes::FakeFileSystem files_ = [] {
    fakes::FakeFileSystem files;
    files.file("big.txt", kContent).file("small.txt", "hello!\nyoyo\n");
    return files;
  }();
  // Must stay below files_: members are initialized in order of declaration, and the handler is
  // made from the tree.
  Handler handler_ = makeStaticHandler("/static/", files_);
  tallycard::testing::LogCapture log_;
};

TEST_F(StreamedRanges, SameBytesAsTheLaidOutBodyInBoundedBatches) {
  struct Case {
    std::string_view Name;
    std::vector<ByteRange> Ranges;
  };
  std::vector<ByteRange> thousand;
  // Starts run 0, 5, 10 up to 4995, one byte each.
  for (std::int64_t i = 0; i < 1000; ++i) thousand.push_back({i * 5 % 4999, 1});
  // 4,000 parts but only 4,000 bytes asked for, which is under the file's 5,000. Past that size
  // the ranges would be ignored and the whole file sent.
  const std::vector<ByteRange> repeated(4000, ByteRange{4999, 1});
  const Case kCases[] = {
      {"one part", {{0, 10}}},
      {"two parts", {{0, 5}, {6, 5}}},
      {"first, middle and last bytes", {{0, 1}, {2500, 1}, {4999, 1}}},
      {"a thousand parts", thousand},
      {"one byte four thousand times", repeated},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Name);
    // Each range is followed by a comma, the last one too; the empty element this leaves must be
    // skipped, so a single range still counts as one.
    std::string range = "bytes=";
    for (const ByteRange& r : c.Ranges) {
      range += std::to_string(r.Start) + "-" + std::to_string(r.Start + r.Length - 1) + ",";
    }
    // A request behind it is answered after it, in order.
    const Answered got = answer(request("GET", range) + "GET /static/small.txt HTTP/1.1\r\nHost: h\r\n\r\n");
    const std::size_t headEnd = got.Wire.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos);
    const std::string head = got.Wire.substr(0, headEnd + 4);
    ASSERT_TRUE(head.starts_with("HTTP/1.1 206 Partial Content\r\n")) << head;
    const std::size_t lengthAt = head.find("Content-Length: ");
    ASSERT_NE(lengthAt, std::string::npos);
    // 16 is the length of "Content-Length: "; stoul stops at the line end.
    const std::size_t length = std::stoul(head.substr(lengthAt + 16));
    const std::string rest = got.Wire.substr(headEnd + 4);
    ASSERT_GE(rest.size(), length);
    const std::string body = rest.substr(0, length);
    // The second answer must begin exactly where the announced length ends, which shows that the
    // length matches the bytes sent.
    EXPECT_TRUE(rest.substr(length).starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(rest.ends_with("\r\n\r\nhello!\nyoyo\n"));

    std::string want;
    if (c.Ranges.size() == 1) {
      // One range is sent as plain bytes without part lines; the only such case is {0, 10}.
      want = kContent.substr(0, 10);
    } else {
      const std::size_t at = head.find("boundary=");
      ASSERT_NE(at, std::string::npos);
      // The boundary is random, so it is read from the head (9 characters after "boundary="
      // begins) and used to build the expected body.
      const std::string boundary = head.substr(at + 9, kBoundaryLength);
      for (std::size_t i = 0; i < c.Ranges.size(); ++i) {
        want += partHead(boundary, c.Ranges[i], kContent.size(), i == 0);
        want += kContent.substr(static_cast<std::size_t>(c.Ranges[i].Start), static_cast<std::size_t>(c.Ranges[i].Length));
      }
      want += "\r\n--" + boundary + "--\r\n";
    }
    EXPECT_EQ(body, want);
    // However many parts, the output never holds much more than a batch.
    EXPECT_LE(got.MostHeld, kMaxHeldOutput + kBodyBatchBytes);
    // Makes sure the large cases really are split up; otherwise the bound above would say little.
    if (want.size() > 4 * kBodyBatchBytes) {
      EXPECT_GT(got.Batches, 3);
    }

    // The same head, but for the boundary, which is new every time.
    const auto masked = [](std::string text) {
      // The answer to a single range has no boundary and is returned unchanged.
      if (const std::size_t at = text.find("boundary="); at != std::string::npos) {
        text.replace(at + 9, kBoundaryLength, "B");
      }
      return text;
    };
    const Answered headOnly = answer(request("HEAD", range));
    // The HEAD request is sent alone, so its whole output has to equal the GET's head; a stray
    // body byte would fail here.
    EXPECT_EQ(masked(headOnly.Wire), masked(head));
  }
}
TEST(RandomBoundary, SixtyHexDigitsNewEachTime) {
  const std::string first = randomBoundary();
  const std::string second = randomBoundary();
  for (const std::string& boundary : {first, second}) {
    ASSERT_EQ(boundary.size(), 60u);
    EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef"), std::string::npos) << boundary;
  }
  // A boundary that repeated would pass the checks on length and digits, so two calls are
  // compared.
  EXPECT_NE(first, second);
}

}  // namespace
}  // namespace tallycard::http
