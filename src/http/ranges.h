#pragma once
// The Range header of a request for a file of a known size.

#include <cstddef>
#include <cstdint>
#include <optional>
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

struct RangeParse;

// Where a RangeList's reading has got to: a plain offset, so that a list
// and its readers move freely.
struct RangeCursor {
  std::size_t At = 0;
};

// Ranges in header order, kept as the header's own text and read from it
// one by one: a list costs the size of its header, whatever the order of
// its ranges, and no memory per part; one range asked for many times, the
// cheapest way to ask for many parts, keeps no text at all. A long text
// has pages of its own,
// which go back to the system with the list, so a client's long header
// leaves no room behind in the heap.
class RangeList {
 public:
  RangeList() = default;
  // The given ranges, as a header would list them.
  explicit RangeList(const std::vector<ByteRange>& ranges);

  std::uint64_t size() const { return size_; }  // ranges, repeats counted
  bool empty() const { return size_ == 0; }
  const ByteRange& front() const { return front_; }  // while not empty
  void clear();
  // The range at `cursor`, which moves past it; nothing after the last.
  std::optional<ByteRange> next(RangeCursor& cursor) const;
  std::vector<ByteRange> expanded() const;  // all of them, one by one

 private:
  friend RangeParse parseRange(std::string_view header, std::int64_t size);

  // The header after "bytes=", every element well formed; empty when every
  // range is the first (a cursor then counts them).
  std::string text_;
  std::int64_t fileSize_ = 0;
  std::uint64_t size_ = 0;
  ByteRange front_;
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
