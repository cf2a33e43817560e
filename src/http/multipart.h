#pragma once
// The multipart/byteranges body of an answer with several ranges.

#include <cstddef>
#include <cstdint>
#include <optional>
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
//
// Written a batch at a time as the connection drains, so a header of many
// small ranges costs a bounded amount of output however many parts it
// asks for; the ranges are read from the header's text as their parts go
// out, so the body keeps no more than that text, in any order of ranges.
class ByteRangesBody final : public BodySource {
 public:
  // `content` is the file's whole bytes, which live as long as the file
  // system; the ranges' bytes go out by reference into it.
  ByteRangesBody(RangeList ranges, std::string boundary,
                 std::string contentType, std::int64_t size, std::string_view content);

  std::int64_t length() const;

  bool writeNext(ResponseWriter& response, std::size_t budget) override;

 private:
  // The lines before a part's bytes; `first` for the body's first part.
  void appendPartHead(std::string& out, const ByteRange& range, bool first) const;
  std::string_view slice(const ByteRange& range) const;

  RangeList ranges_;
  std::string boundary_;
  std::string contentType_;
  std::int64_t size_;
  std::string_view content_;

  // Where the next batch begins: the range whose part is next, none once
  // every part is out, and where the ones after it are read from.
  std::optional<ByteRange> next_;
  RangeCursor cursor_;
  bool firstPart_ = true;
  // A part's head, kept while the same range comes again.
  std::string head_;
  ByteRange headRange_;
  bool headFirst_ = false;
};

}  // namespace tallycard::http
