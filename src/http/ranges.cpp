#include "http/ranges.h"

#include <limits>
#include <optional>
#include <utility>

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

enum class ElementKind {
  kEmpty,    // blanks only: no range
  kRange,    // a range of at least one byte
  kDropped,  // starts at or past the end, or asks for no bytes: no range
  kInvalid,  // malformed
};

struct Element {
  ElementKind Kind = ElementKind::kEmpty;
  ByteRange Range;
};

// Reads the element of `elements` that begins at `at`, up to the next
// comma, against a file of `size` bytes; `at` moves past the element and
// its comma, to npos after the last.
Element readElement(std::string_view elements, std::size_t& at, std::int64_t size) {
  const std::size_t comma = elements.find(',', at);
  const std::string_view element =
      trim(elements.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
  at = comma == std::string_view::npos ? std::string_view::npos : comma + 1;
  if (element.empty()) return {};
  const std::size_t dash = element.find('-');
  if (dash == std::string_view::npos) return {.Kind = ElementKind::kInvalid, .Range = {}};
  const std::string_view first = trim(element.substr(0, dash));
  const std::string_view second = trim(element.substr(dash + 1));
  if (first.empty()) {
    // A suffix: the last N bytes, all of them when N exceeds the size.
    const std::optional<std::int64_t> count = parseCount(second);
    if (!count) return {.Kind = ElementKind::kInvalid, .Range = {}};
    const std::int64_t length = *count > size ? size : *count;
    // No bytes to send has no Content-Range ("bytes 12-11/12" is not one):
    // it overlaps nothing, like a start past the end.
    if (length == 0) return {.Kind = ElementKind::kDropped, .Range = {}};
    return {.Kind = ElementKind::kRange, .Range = {.Start = size - length, .Length = length}};
  }
  const std::optional<std::int64_t> start = parseCount(first);
  if (!start) return {.Kind = ElementKind::kInvalid, .Range = {}};
  if (*start >= size) return {.Kind = ElementKind::kDropped, .Range = {}};
  if (second.empty()) return {.Kind = ElementKind::kRange, .Range = {.Start = *start, .Length = size - *start}};
  const std::optional<std::int64_t> end = parseCount(second);
  if (!end || *end < *start) return {.Kind = ElementKind::kInvalid, .Range = {}};
  const std::int64_t lastByte = *end >= size ? size - 1 : *end;
  return {.Kind = ElementKind::kRange, .Range = {.Start = *start, .Length = lastByte - *start + 1}};
}

}  // namespace

RangeList::RangeList(const std::vector<ByteRange>& ranges) : fileSize_(std::numeric_limits<std::int64_t>::max()) {
  std::string elements;
  bool uniform = true;
  for (const ByteRange& range : ranges) {
    if (size_++ == 0) {
      front_ = range;
    } else {
      elements += ',';
      uniform = uniform && range == front_;
    }
    elements += std::to_string(range.Start) + "-" + std::to_string(range.Start + range.Length - 1);
  }
  if (!uniform) text_ = std::move(elements);
}

void RangeList::clear() {
  text_.clear();
  size_ = 0;
}

std::optional<ByteRange> RangeList::next(RangeCursor& cursor) const {
  if (text_.empty()) {
    if (cursor.At >= size_) return std::nullopt;
    ++cursor.At;
    return front_;
  }
  // Only well-formed elements were kept: each is a range, empty or dropped.
  while (cursor.At != std::string_view::npos && cursor.At <= text_.size()) {
    const Element element = readElement(text_, cursor.At, fileSize_);
    if (element.Kind == ElementKind::kRange) return element.Range;
  }
  cursor.At = std::string_view::npos;
  return std::nullopt;
}

std::vector<ByteRange> RangeList::expanded() const {
  std::vector<ByteRange> out;
  RangeCursor cursor;
  while (const std::optional<ByteRange> range = next(cursor)) out.push_back(*range);
  return out;
}

RangeParse parseRange(std::string_view header, std::int64_t size) {
  RangeParse out;
  if (header.empty()) return out;
  if (!header.starts_with(kUnit)) return invalid();
  const std::string_view elements = header.substr(kUnit.size());
  RangeList& ranges = out.Ranges;
  bool skipped = false;
  bool uniform = true;
  for (std::size_t at = 0; at != std::string_view::npos;) {
    const Element element = readElement(elements, at, size);
    switch (element.Kind) {
      case ElementKind::kEmpty:
        break;
      case ElementKind::kRange:
        if (ranges.size_++ == 0) {
          ranges.front_ = element.Range;
        } else {
          uniform = uniform && element.Range == ranges.front_;
        }
        break;
      case ElementKind::kDropped:
        skipped = true;
        break;
      case ElementKind::kInvalid:
        return invalid();
    }
  }
  if (!uniform) {
    // The ranges are read again from here as their parts go out.
    ranges.text_.assign(elements);
    ranges.fileSize_ = size;
  }
  if (skipped && ranges.empty()) out.Status = RangeStatus::kNoOverlap;
  return out;
}

bool exceedsSize(const RangeList& ranges, std::int64_t size) {
  // Compared with what is left rather than summed: many ranges of a large
  // file would overflow the sum.
  std::int64_t left = size;
  RangeCursor cursor;
  while (const std::optional<ByteRange> range = ranges.next(cursor)) {
    if (range->Length > left) return true;
    left -= range->Length;
  }
  return false;
}

std::string contentRange(const ByteRange& range, std::int64_t size) {
  return "bytes " + std::to_string(range.Start) + "-" + std::to_string(range.Start + range.Length - 1) + "/" +
         std::to_string(size);
}

}  // namespace tallycard::http
