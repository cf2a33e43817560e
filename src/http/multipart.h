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
//
// Written a batch at a time as the connection drains, so a header of many
// small ranges costs a bounded amount of output however many parts it
// asks for.
class ByteRangesBody final : public BodySource {
 public:
  // `content` is the file's whole bytes, which live as long as the file
  // system; the ranges' bytes go out by reference into it.
  ByteRangesBody(const RangeList& ranges, std::string boundary,
                 std::string contentType, std::int64_t size, std::string_view content);

  std::int64_t length() const;

  bool writeNext(ResponseWriter& response, std::size_t budget) override;

 private:
  using Run = RangeList::Run;
  // The lines before a part's bytes; `first` for the body's first part.
  void appendPartHead(std::string& out, const ByteRange& range, bool first) const;
  std::string_view slice(const ByteRange& range) const;

  std::vector<Run> runs_;
  std::string boundary_;
  std::string contentType_;
  std::int64_t size_;
  std::string_view content_;

  // Where the next batch begins: the run, and how many of its parts are out.
  std::size_t run_ = 0;
  std::uint64_t done_ = 0;
  std::string head_;  // a part's head, kept while its run repeats it
};

}  // namespace tallycard::http
