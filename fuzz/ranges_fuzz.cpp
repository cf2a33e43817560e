// Parses arbitrary Range headers against arbitrary file sizes and checks
// that every range it accepts lies inside the file.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "http/ranges.h"

using namespace tallycard::http;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  std::uint64_t raw = 0;
  std::memcpy(&raw, data, 8);
  // Small sizes most of the time, the whole 63-bit range now and then.
  const std::int64_t fileSize =
      static_cast<std::int64_t>((raw & 1) != 0 ? (raw >> 1) : (raw >> 1) % 64);
  const std::string_view header(reinterpret_cast<const char*>(data) + 8, size - 8);

  RangeParse parsed = parseRange(header, fileSize);
  switch (parsed.Status) {
    case RangeStatus::kOk:
      for (const ByteRange& range : parsed.Ranges) {
        check(range.Start >= 0 && range.Length > 0);
        check(range.Start < fileSize && range.Length <= fileSize - range.Start);
        check(!contentRange(range, fileSize).empty());
      }
      if (header.empty() || header == "bytes=") check(parsed.Ranges.empty());
      (void)exceedsSize(parsed.Ranges, fileSize);
      break;
    case RangeStatus::kNoOverlap:
    case RangeStatus::kInvalid:
      check(parsed.Ranges.empty() || parsed.Status == RangeStatus::kInvalid);
      break;
  }
  return 0;
}
