#pragma once
// The Range header of a request for a file of a known size.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tallycard::http {

// A part of the file: its first byte and its length; the last byte is
// Start + Length - 1.
struct ByteRange {
  std::int64_t Start = 0;
  std::int64_t Length = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// Ranges in header order. A range repeated back to back is kept once with
// its count: asking for one range many times, the cheapest way to ask for
// many parts, costs no memory per part.
class RangeList {
 public:
  struct Run {
    ByteRange Range;
    std::uint64_t Count = 0;
  };

  RangeList() = default;
  explicit RangeList(const std::vector<ByteRange>& ranges);

  void push(const ByteRange& range);
  void clear();
  std::uint64_t size() const { return size_; }  // ranges, repeats counted
  bool empty() const { return size_ == 0; }
  const ByteRange& front() const { return runs_.front().Range; }
  const std::vector<Run>& runs() const { return runs_; }
  std::vector<ByteRange> expanded() const;  // one by one

 private:
  std::vector<Run> runs_;
  std::uint64_t size_ = 0;
};

enum class RangeStatus {
  kOk,         // Ranges holds the ranges in header order (none: serve it all)
  kInvalid,    // malformed: 416 "invalid range"
  kNoOverlap,  // every range starts past the end: 416 "invalid range: failed to overlap"
};

struct RangeParse {
  RangeStatus Status = RangeStatus::kOk;
  RangeList Ranges;
};

inline constexpr std::string_view kInvalidRangeText = "invalid range";
inline constexpr std::string_view kNoOverlapText = "invalid range: failed to overlap";

// Parses "bytes=" and a comma-separated list of "a-b", "a-" and "-n"
// against a file of `size` bytes. An empty header gives no ranges.
// Elements that start at or past the end, and suffixes of no bytes ("-0",
// or any suffix of an empty file), are dropped; if that leaves none, the
// result is kNoOverlap. Every range returned holds at least one byte.
RangeParse parseRange(std::string_view header, std::int64_t size);

// True when the ranges together ask for more bytes than the file holds.
bool exceedsSize(const RangeList& ranges, std::int64_t size);

// "bytes <first>-<last>/<size>".
std::string contentRange(const ByteRange& range, std::int64_t size);

}  // namespace tallycard::http
