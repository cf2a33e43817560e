#include "http/ranges.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace tallycard::http {
namespace {

TEST(ParseRange, Cases) {
  struct Case {
    std::string_view Header;
    std::int64_t Size;
    RangeStatus Status;
    std::vector<ByteRange> Ranges;
  };
  const Case kCases[] = {
      // No header, or nothing after the unit: the whole file.
      {"", 12, RangeStatus::kOk, {}},
      {"bytes=", 12, RangeStatus::kOk, {}},
      {"bytes= , ,", 12, RangeStatus::kOk, {}},
      // First and last byte; open end; suffix.
      {"bytes=0-9", 14466, RangeStatus::kOk, {{0, 10}}},
      {"bytes=-100", 14466, RangeStatus::kOk, {{14366, 100}}},
      {"bytes=11-11", 12, RangeStatus::kOk, {{11, 1}}},
      {"bytes=5-5", 12, RangeStatus::kOk, {{5, 1}}},
      {"bytes=3-", 12, RangeStatus::kOk, {{3, 9}}},
      {"bytes=3-100", 12, RangeStatus::kOk, {{3, 9}}},  // end lowered to the last byte
      {"bytes=-20", 12, RangeStatus::kOk, {{0, 12}}},   // suffix longer than the file
      {"bytes=-12", 12, RangeStatus::kOk, {{0, 12}}},
      // A suffix of no bytes overlaps nothing.
      {"bytes=-0", 12, RangeStatus::kNoOverlap, {}},
      {"bytes=-5", 0, RangeStatus::kNoOverlap, {}},
      {"bytes=0-0,-0", 12, RangeStatus::kOk, {{0, 1}}},
      // Several, in header order, overlapping and duplicated as given.
      {"bytes=0-4,6-10", 12, RangeStatus::kOk, {{0, 5}, {6, 5}}},
      {"bytes=6-10,0-4", 12, RangeStatus::kOk, {{6, 5}, {0, 5}}},
      {"bytes=0-,0-", 12, RangeStatus::kOk, {{0, 12}, {0, 12}}},
      {"bytes=1-1,1-1", 12, RangeStatus::kOk, {{1, 1}, {1, 1}}},
      // Blanks, tabs, CR and LF around elements and around the dash.
      {"bytes= 0 - 1 ,\t2-3\r\n", 12, RangeStatus::kOk, {{0, 2}, {2, 2}}},
      {"bytes=,,0-1,,", 12, RangeStatus::kOk, {{0, 2}}},
      {"bytes=- 3", 12, RangeStatus::kOk, {{9, 3}}},
      // Elements past the end are dropped; none left is no overlap.
      {"bytes=0-0,100-", 12, RangeStatus::kOk, {{0, 1}}},
      {"bytes=100-,-3", 12, RangeStatus::kOk, {{9, 3}}},
      {"bytes=100-", 12, RangeStatus::kNoOverlap, {}},
      {"bytes=12-12", 12, RangeStatus::kNoOverlap, {}},
      {"bytes=100-,200-300", 12, RangeStatus::kNoOverlap, {}},
      {"bytes=0-", 0, RangeStatus::kNoOverlap, {}},
      {"bytes=9223372036854775807-", 12, RangeStatus::kNoOverlap, {}},
      // Malformed.
      {"items=0-5", 12, RangeStatus::kInvalid, {}},
      {"Bytes=0-5", 12, RangeStatus::kInvalid, {}},
      {" bytes=0-5", 12, RangeStatus::kInvalid, {}},
      {"bytes=5-2", 12, RangeStatus::kInvalid, {}},
      {"bytes=a-b", 12, RangeStatus::kInvalid, {}},
      {"bytes=5", 12, RangeStatus::kInvalid, {}},
      {"bytes=-", 12, RangeStatus::kInvalid, {}},
      {"bytes=--5", 12, RangeStatus::kInvalid, {}},
      {"bytes=5--6", 12, RangeStatus::kInvalid, {}},
      {"bytes=0-1-2", 12, RangeStatus::kInvalid, {}},
      {"bytes=+1-2", 12, RangeStatus::kInvalid, {}},
      {"bytes=1-+2", 12, RangeStatus::kInvalid, {}},
      {"bytes=-+2", 12, RangeStatus::kInvalid, {}},
      {"bytes=1 2-3", 12, RangeStatus::kInvalid, {}},
      {"bytes=0x1-2", 12, RangeStatus::kInvalid, {}},
      {"bytes=0-1,x", 12, RangeStatus::kInvalid, {}},  // one bad element spoils the header
      {"bytes=100-,x", 12, RangeStatus::kInvalid, {}},
      {"bytes=100-5", 12, RangeStatus::kNoOverlap, {}},  // start past the end: skipped before the end is read
      // Past 64 bits.
      {"bytes=9223372036854775808-", 12, RangeStatus::kInvalid, {}},
      {"bytes=-9223372036854775808", 12, RangeStatus::kInvalid, {}},
      {"bytes=0-99999999999999999999", 12, RangeStatus::kInvalid, {}},
      {"bytes=-9223372036854775807", 12, RangeStatus::kOk, {{0, 12}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "header \"" << c.Header << "\", size " << c.Size);
    RangeParse got = parseRange(c.Header, c.Size);
    EXPECT_EQ(got.Status, c.Status);
    if (c.Status == RangeStatus::kOk) {
      EXPECT_EQ(got.Ranges.expanded(), c.Ranges);
    }
  }
}

// The ranges are read back from the header's text, in its order, whatever
// that order: repeated, alternating, ascending, descending, scattered; and
// a cursor past the last stays there.
TEST(RangeList, ReadsBackEveryOrder) {
  std::vector<ByteRange> same(500, ByteRange{7, 1}), alternating, ascending, descending, scattered;
  for (std::int64_t i = 0; i < 500; ++i) {
    alternating.push_back({i % 2, 1});
    ascending.push_back({i, 1});
    descending.push_back({499 - i, 2});
    scattered.push_back({(i * 7919) % 997, 1 + i % 3});
  }
  for (const std::vector<ByteRange>* ranges : {&same, &alternating, &ascending, &descending, &scattered}) {
    std::string header = "bytes=";
    for (const ByteRange& r : *ranges) header += std::to_string(r.Start) + "-" + std::to_string(r.Start + r.Length - 1) + ",";
    SCOPED_TRACE(header.substr(0, 40));
    RangeParse parsed = parseRange(header, 1000);
    ASSERT_EQ(parsed.Status, RangeStatus::kOk);
    EXPECT_EQ(parsed.Ranges.size(), ranges->size());
    EXPECT_EQ(parsed.Ranges.front(), ranges->front());
    EXPECT_EQ(parsed.Ranges.expanded(), *ranges);
    EXPECT_EQ(RangeList(*ranges).expanded(), *ranges);
    RangeCursor cursor;
    while (parsed.Ranges.next(cursor)) {
    }
    EXPECT_FALSE(parsed.Ranges.next(cursor));
  }
}

TEST(ExceedsSize, SumsWithoutOverflow) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::vector<ByteRange> Ranges;
    std::int64_t Size;
    bool Want;
  };
  const Case kCases[] = {
      {{}, 12, false},
      {{{0, 12}}, 12, false},
      {{{0, 5}, {6, 5}}, 12, false},
      {{{0, 6}, {6, 6}}, 12, false},
      {{{0, 12}, {0, 12}}, 12, true},
      {{{0, 7}, {5, 6}}, 12, true},
      {{{0, kMax}, {0, kMax}, {0, kMax}}, kMax, true},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(exceedsSize(RangeList(c.Ranges), c.Size), c.Want) << c.Ranges.size() << " ranges, size " << c.Size;
  }
}

TEST(ContentRange, FirstLastSize) {
  EXPECT_EQ(contentRange({0, 10}, 14466), "bytes 0-9/14466");
  EXPECT_EQ(contentRange({14366, 100}, 14466), "bytes 14366-14465/14466");
  EXPECT_EQ(contentRange({6, 5}, 12), "bytes 6-10/12");
}

}  // namespace
}  // namespace tallycard::http
