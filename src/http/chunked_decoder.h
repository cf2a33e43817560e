#pragma once
// The chunked framing of a request body, decoded without keeping the body.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tallycard::http {

// Decodes a chunked body incrementally, keeping no body bytes. feed() takes
// the bytes after what was consumed so far and reports how far it got.
// Size lines end in CRLF or LF; each chunk's data must be followed by CRLF;
// a size line (with its extensions) or the trailer section longer than
// kMaxChunkLineBytes, or a size beyond 63 bits, is kMalformed.
class ChunkedDecoder {
 public:
  static constexpr std::size_t kMaxChunkLineBytes = 4096;

  // How far a step got: the body needs more bytes, has ended, or is not
  // chunked framing.
  enum class StepStatus { kNeedMore, kDone, kMalformed };
  struct Step {
    StepStatus Status = StepStatus::kNeedMore;
    std::size_t Consumed = 0;     // input bytes used: all of them for
                                  // kNeedMore, up to the body's end for kDone
    std::uint64_t DataBytes = 0;  // body bytes among them
  };
  Step feed(std::string_view input);

 private:
  enum class Phase : unsigned char {
    kSizeStart, kSize, kSizeBlank, kExtension, kSizeLf,
    kData, kDataCr, kDataLf,
    kTrailerStart, kTrailer, kFinalLf,
    kDone, kMalformed,
  };
  // Each connection holds a decoder: the counts stop at
  // kMaxChunkLineBytes, so 32 bits hold them and the decoder stays small.
  std::uint64_t remaining_ = 0;
  std::uint32_t lineBytes_ = 0;
  std::uint32_t trailerBytes_ = 0;
  Phase phase_ = Phase::kSizeStart;
  static_assert(kMaxChunkLineBytes < UINT32_MAX);
};

}  // namespace tallycard::http
