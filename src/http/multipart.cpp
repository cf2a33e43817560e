#include "http/multipart.h"

#include "text/ascii.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <utility>

namespace tallycard::http {

namespace {

constexpr std::string_view kPartOpen = "\r\n--";
// What a piece written by reference costs the output that queues it.
constexpr std::size_t kPieceCost = 64;

}  // namespace

std::string randomBoundary() {
  std::array<unsigned char, kBoundaryLength / 2> bytes;
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    got += static_cast<std::size_t>(n);
  }
  std::string out;
  out.reserve(kBoundaryLength);
  for (unsigned char b : bytes) {
    out.push_back(text::kLowerHexDigits[b >> 4]);
    out.push_back(text::kLowerHexDigits[b & 15]);
  }
  return out;
}

ByteRangesBody::ByteRangesBody(RangeList ranges, std::string boundary, std::string contentType,
                               std::int64_t size, std::string_view content)
    : ranges_(std::move(ranges)), boundary_(std::move(boundary)), contentType_(std::move(contentType)),
      size_(size), content_(content) {
  next_ = ranges_.next(cursor_);
}

void ByteRangesBody::appendPartHead(std::string& out, const ByteRange& range, bool first) const {
  // The first part has no line end before its delimiter.
  out += first ? kPartOpen.substr(2) : kPartOpen;
  out += boundary_;
  out += "\r\nContent-Range: ";
  out += contentRange(range, size_);
  out += "\r\nContent-Type: ";
  out += contentType_;
  out += "\r\n\r\n";
}

// The bytes of `range` that the content holds: a file system that reports
// a larger size than it has bytes gives a short body, never a read past them.
std::string_view ByteRangesBody::slice(const ByteRange& range) const {
  const auto start = static_cast<std::size_t>(range.Start);
  if (start > content_.size()) return {};
  return content_.substr(start, static_cast<std::size_t>(range.Length));
}

std::int64_t ByteRangesBody::length() const {
  std::int64_t total = 0;
  std::string head;
  std::optional<ByteRange> last;
  std::int64_t headLength = 0;
  RangeCursor cursor;
  while (const std::optional<ByteRange> range = ranges_.next(cursor)) {
    // Ranges asked for again and again share the length of their head.
    if (range != last) {
      head.clear();
      appendPartHead(head, *range, false);
      headLength = static_cast<std::int64_t>(head.size());
      last = range;
    }
    total += headLength + range->Length;
  }
  if (!ranges_.empty()) total -= static_cast<std::int64_t>(kPartOpen.size() - 2);
  total += static_cast<std::int64_t>(kPartOpen.size() + boundary_.size() + 4);  // "--" CR LF
  return total;
}

bool ByteRangesBody::writeNext(ResponseWriter& response, std::size_t budget) {
  std::size_t spent = 0;
  while (next_) {
    const ByteRange range = *next_;
    // Parts of the same range share one head, but for the body's first.
    if (head_.empty() || range != headRange_ || headFirst_ != firstPart_) {
      head_.clear();
      appendPartHead(head_, range, firstPart_);
      headRange_ = range;
      headFirst_ = firstPart_;
    }
    const std::string_view bytes = slice(range);
    const std::size_t cost = head_.size() + std::min(bytes.size(), kPieceCost);
    if (spent > 0 && spent + cost > budget) return false;
    response.write(head_);
    response.writeStatic(bytes);
    spent += cost;
    firstPart_ = false;
    next_ = ranges_.next(cursor_);
  }
  std::string tail(kPartOpen);
  tail += boundary_;
  tail += "--\r\n";
  response.write(tail);
  return true;
}

}  // namespace tallycard::http
