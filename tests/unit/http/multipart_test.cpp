#include "http/multipart.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "file_fakes.h"

namespace tallycard::http {
namespace {

constexpr std::string_view kText = "hello!\nyoyo\n";

TEST(ByteRangesBody, LayoutAndLength) {
  struct Case {
    std::string_view Name;
    std::vector<ByteRange> Ranges;
    std::string_view Want;
  };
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
    ByteRangesBody body(c.Ranges, "B0undary", "text/plain; charset=utf-8", 12);
    fakes::RecordingWriter response;
    body.write(response, kText);
    EXPECT_EQ(response.Body, c.Want);
    EXPECT_EQ(body.length(), static_cast<std::int64_t>(c.Want.size()));
    // The file's bytes go out by reference, one view per part.
    ASSERT_EQ(response.StaticViews.size(), c.Ranges.size());
    for (std::size_t i = 0; i < c.Ranges.size(); ++i) {
      EXPECT_EQ(response.StaticViews[i].data(), kText.data() + c.Ranges[i].Start);
      EXPECT_EQ(response.StaticViews[i].size(), static_cast<std::size_t>(c.Ranges[i].Length));
    }
  }
}

TEST(RandomBoundary, SixtyHexDigitsNewEachTime) {
  const std::string first = randomBoundary();
  const std::string second = randomBoundary();
  for (const std::string& boundary : {first, second}) {
    ASSERT_EQ(boundary.size(), 60u);
    EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef"), std::string::npos) << boundary;
  }
  EXPECT_NE(first, second);
}

}  // namespace
}  // namespace tallycard::http
