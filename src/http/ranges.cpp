#include "http/ranges.h"

#include <limits>
#include <optional>

namespace tallycard::http {

namespace {

constexpr std::string_view kUnit = "bytes=";

bool isTrimmed(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && isTrimmed(text.front())) text.remove_prefix(1);
  while (!text.empty() && isTrimmed(text.back())) text.remove_suffix(1);
  return text;
}

// Digits only: no sign, no blanks; a value past the 64-bit range fails.
std::optional<std::int64_t> parseCount(std::string_view text) {
  if (text.empty()) return std::nullopt;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

RangeParse invalid() { return RangeParse{.Status = RangeStatus::kInvalid, .Ranges = {}}; }

}  // namespace

RangeList::RangeList(const std::vector<ByteRange>& ranges) {
  for (const ByteRange& range : ranges) push(range);
}

void RangeList::push(const ByteRange& range) {
  ++size_;
  if (!runs_.empty() && runs_.back().Range == range) {
    ++runs_.back().Count;
    return;
  }
  runs_.push_back(Run{range, 1});
}

void RangeList::clear() {
  runs_.clear();
  size_ = 0;
}

std::vector<ByteRange> RangeList::expanded() const {
  std::vector<ByteRange> out;
  for (const Run& run : runs_) out.insert(out.end(), run.Count, run.Range);
  return out;
}

RangeParse parseRange(std::string_view header, std::int64_t size) {
  RangeParse out;
  if (header.empty()) return out;
  if (!header.starts_with(kUnit)) return invalid();
  bool skipped = false;
  std::string_view rest = header.substr(kUnit.size());
  for (;;) {
    const std::size_t comma = rest.find(',');
    std::string_view element = trim(rest.substr(0, comma));
    const bool last = comma == std::string_view::npos;
    if (!last) rest = rest.substr(comma + 1);
    if (!element.empty()) {
      const std::size_t dash = element.find('-');
      if (dash == std::string_view::npos) return invalid();
      std::string_view first = trim(element.substr(0, dash));
      std::string_view second = trim(element.substr(dash + 1));
      if (first.empty()) {
        // A suffix: the last N bytes, all of them when N exceeds the size.
        std::optional<std::int64_t> count = parseCount(second);
        if (!count) return invalid();
        const std::int64_t length = *count > size ? size : *count;
        if (length == 0) {
          // No bytes to send has no Content-Range ("bytes 12-11/12" is not
          // one): it overlaps nothing, like a start past the end.
          skipped = true;
        } else {
          out.Ranges.push(ByteRange{.Start = size - length, .Length = length});
        }
      } else {
        std::optional<std::int64_t> start = parseCount(first);
        if (!start) return invalid();
        if (*start >= size) {
          skipped = true;
        } else if (second.empty()) {
          out.Ranges.push(ByteRange{.Start = *start, .Length = size - *start});
        } else {
          std::optional<std::int64_t> end = parseCount(second);
          if (!end || *end < *start) return invalid();
          const std::int64_t lastByte = *end >= size ? size - 1 : *end;
          out.Ranges.push(ByteRange{.Start = *start, .Length = lastByte - *start + 1});
        }
      }
    }
    if (last) break;
  }
  if (skipped && out.Ranges.empty()) out.Status = RangeStatus::kNoOverlap;
  return out;
}

bool exceedsSize(const RangeList& ranges, std::int64_t size) {
  // Compared with what is left rather than summed: many ranges of a large
  // file would overflow the sum.
  std::int64_t left = size;
  for (const RangeList::Run& run : ranges.runs()) {
    // Every range holds at least one byte, so the count is below the size
    // whenever the run fits.
    if (run.Count > static_cast<std::uint64_t>(left) / static_cast<std::uint64_t>(run.Range.Length)) return true;
    left -= run.Range.Length * static_cast<std::int64_t>(run.Count);
  }
  return false;
}

std::string contentRange(const ByteRange& range, std::int64_t size) {
  return "bytes " + std::to_string(range.Start) + "-" + std::to_string(range.Start + range.Length - 1) + "/" +
         std::to_string(size);
}

}  // namespace tallycard::http
