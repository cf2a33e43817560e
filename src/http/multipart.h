#pragma once
// The multipart/byteranges body of an answer with several ranges.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "http/ranges.h"
#include "http/response.h"

namespace tallycard::http {

inline constexpr std::size_t kBoundaryLength = 60;

// 60 lower-case hexadecimal digits from 30 bytes of the system's
// cryptographic random source. Throws std::system_error if that source
// fails.
std::string randomBoundary();

// One part per range, in the given order: "--B" (CR LF before it after the
// first part), the part's Content-Range and Content-Type lines, an empty
// line, the bytes; then "--B--". The same layout gives the length announced
// in advance and the bytes written, so the two cannot disagree.
class ByteRangesBody {
 public:
  // Keeps references to all four; they must outlive the body.
  ByteRangesBody(const std::vector<ByteRange>& ranges, std::string_view boundary,
                 std::string_view contentType, std::int64_t size)
      : ranges_(ranges), boundary_(boundary), contentType_(contentType), size_(size) {}

  std::int64_t length() const;

  // The framing is copied; the ranges' bytes go by reference into
  // `content`, the file's whole bytes.
  void write(ResponseWriter& response, std::string_view content) const;

 private:
  template <typename Sink>
  void layOut(Sink&& sink) const;

  const std::vector<ByteRange>& ranges_;
  std::string_view boundary_;
  std::string_view contentType_;
  std::int64_t size_;
};

}  // namespace tallycard::http
