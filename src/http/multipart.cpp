#include "http/multipart.h"

#include "text/ascii.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <system_error>

namespace tallycard::http {

namespace {

// The bytes of `range` that `content` holds: a file system that reports a
// larger size than it has bytes gives a short body, never a read past them.
std::string_view slice(std::string_view content, const ByteRange& range) {
  const auto start = static_cast<std::size_t>(range.Start);
  if (start > content.size()) return {};
  return content.substr(start, static_cast<std::size_t>(range.Length));
}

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

template <typename Sink>
void ByteRangesBody::layOut(Sink&& sink) const {
  std::string framing;
  bool first = true;
  for (const ByteRange& range : ranges_) {
    framing.clear();
    framing += first ? "--" : "\r\n--";
    first = false;
    framing += boundary_;
    framing += "\r\nContent-Range: ";
    framing += contentRange(range, size_);
    framing += "\r\nContent-Type: ";
    framing += contentType_;
    framing += "\r\n\r\n";
    sink.text(framing);
    sink.bytes(range);
  }
  framing.clear();
  framing += "\r\n--";
  framing += boundary_;
  framing += "--\r\n";
  sink.text(framing);
}

std::int64_t ByteRangesBody::length() const {
  struct Counter {
    std::int64_t Total = 0;
    void text(std::string_view framing) { Total += static_cast<std::int64_t>(framing.size()); }
    void bytes(const ByteRange& range) { Total += range.Length; }
  } counter;
  layOut(counter);
  return counter.Total;
}

void ByteRangesBody::write(ResponseWriter& response, std::string_view content) const {
  struct Writer {
    ResponseWriter& Response;
    std::string_view Content;
    void text(std::string_view framing) { Response.write(framing); }
    void bytes(const ByteRange& range) { Response.writeStatic(slice(Content, range)); }
  };
  layOut(Writer{response, content});
}

}  // namespace tallycard::http
