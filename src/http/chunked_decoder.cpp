/*
 * Walks the framing of a chunked body as a state machine, byte by byte except for chunk data,
 * which is counted and skipped. Its place is kept in members between calls, so input may be cut
 * anywhere and the next feed() resumes there. The same counter first gathers a chunk's size from
 * its digits, then counts that chunk's data down. Done and malformed are final: further calls
 * repeat the status and consume nothing.
 */
#include "http/chunked_decoder.h"

#include "text/ascii.h"

#include <algorithm>
#include <cstdint>

namespace tallycard::http {

ChunkedDecoder::Step ChunkedDecoder::feed(std::string_view input) {
  Step step;
  std::size_t i = 0;
  const std::size_t n = input.size();
  const auto malformed = [&] {
    phase_ = Phase::kMalformed;
    step.Status = StepStatus::kMalformed;
    step.Consumed = i;
    return step;
  };
  while (i < n) {
    if (phase_ == Phase::kData) {
      // The bulk of the body: skipped whole, never looked at.
      const std::uint64_t take = std::min<std::uint64_t>(remaining_, n - i);
      i += static_cast<std::size_t>(take);
      step.DataBytes += take;
      remaining_ -= take;
      // Leaves remaining_ at zero, which the next size line needs: its digits are added on without
      // a reset.
      if (remaining_ == 0) phase_ = Phase::kDataCr;
      continue;
    }
    const char c = input[i];
    switch (phase_) {
      case Phase::kSizeStart:
      case Phase::kSize: {
        const int digit = text::hexValue(c);
        if (digit >= 0) {
          // Tested before multiplying, so the size cannot pass INT64_MAX: 0x7ffffffffffffff still
          // takes another digit, 0x800000000000000 takes none.
          if (remaining_ > (static_cast<std::uint64_t>(INT64_MAX) - digit) / 16) return malformed();
          remaining_ = remaining_ * 16 + static_cast<unsigned>(digit);
          phase_ = Phase::kSize;
          break;
        }
        // A size line needs at least one digit before a blank, ";" or line end.
        if (phase_ == Phase::kSizeStart) return malformed();
        [[fallthrough]];
      }
      // Digits are not accepted after a blank, so "1 2" is malformed.
      case Phase::kSizeBlank:
        if (c == ' ' || c == '\t') {
          phase_ = Phase::kSizeBlank;
        } else if (c == ';') {
          phase_ = Phase::kExtension;
        } else if (c == '\r') {
          phase_ = Phase::kSizeLf;
        } else if (c == '\n') {
          phase_ = Phase::kSizeLf;  // a bare LF ends the line there: taken by kSizeLf
          continue;
        } else {
          return malformed();
        }
        break;
      case Phase::kExtension:
        // Extensions mean nothing to a body that is thrown away.
        if (c == '\r') {
          phase_ = Phase::kSizeLf;
        } else if (c == '\n') {
          phase_ = Phase::kSizeLf;
          continue;
        }
        break;
      case Phase::kSizeLf:
        if (c != '\n') return malformed();
        // Reset for each line, so the limit bounds one size line, not their sum.
        lineBytes_ = 0;
        phase_ = remaining_ == 0 ? Phase::kTrailerStart : Phase::kData;
        ++i;
        continue;
      case Phase::kDataCr:
        if (c != '\r') return malformed();
        phase_ = Phase::kDataLf;
        ++i;
        continue;
      case Phase::kDataLf:
        if (c != '\n') return malformed();
        phase_ = Phase::kSizeStart;
        ++i;
        continue;
      case Phase::kTrailerStart:
      case Phase::kTrailer:
      case Phase::kFinalLf:
        // Trailers mean nothing either; only their size is bounded.
        if (++trailerBytes_ > kMaxChunkLineBytes) return malformed();
        ++i;
        // Only an empty line ends the body: after "0\r\n", "\r\n" finishes at once, while "A:
        // b\r\n" leads back to kTrailerStart.
        if (phase_ == Phase::kFinalLf) {
          if (c != '\n') return malformed();
        } else if (phase_ == Phase::kTrailer) {
          if (c == '\n') phase_ = Phase::kTrailerStart;
          continue;
        } else if (c == '\r') {
          phase_ = Phase::kFinalLf;
          continue;
        } else if (c != '\n') {
          phase_ = Phase::kTrailer;
          continue;
        }
        phase_ = Phase::kDone;
        step.Status = StepStatus::kDone;
        step.Consumed = i;
        return step;
      case Phase::kData:
        break;
      case Phase::kDone:
        step.Status = StepStatus::kDone;
        step.Consumed = i;
        return step;
      case Phase::kMalformed:
        return malformed();
    }
    // Bytes of a size line, extensions included.
    if (++lineBytes_ > kMaxChunkLineBytes) return malformed();
    ++i;
  }
  // Reached in either final phase only when the input was empty, since the loop returns on both.
  if (phase_ == Phase::kDone) {
    step.Status = StepStatus::kDone;
  } else if (phase_ == Phase::kMalformed) {
    step.Status = StepStatus::kMalformed;
  }
  step.Consumed = i;
  return step;
}

}  // namespace tallycard::http
