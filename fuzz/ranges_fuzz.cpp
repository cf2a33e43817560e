// Parses arbitrary Range headers against arbitrary file sizes and checks
// that every range it accepts lies inside the file, that reading the kept
// header gives as many ranges as the parse counted (the first one first),
// and that the multipart body of small files, written in batches of any
// size, is as long as it announces.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

#include "http/multipart.h"
#include "http/ranges.h"

using namespace tallycard::http;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

class CountingWriter final : public ResponseWriter {
 public:
  HeaderMap& header() override { return header_; }
  void writeHeader(int, std::source_location) override {}
  void write(std::string_view bytes) override { Written += static_cast<std::int64_t>(bytes.size()); }
  void writeStatic(std::string_view bytes) override { write(bytes); }

  std::int64_t Written = 0;

 private:
  HeaderMap header_;
};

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
    case RangeStatus::kOk: {
      std::uint64_t count = 0;
      RangeCursor cursor;
      while (const std::optional<ByteRange> range = parsed.Ranges.next(cursor)) {
        check(range->Start >= 0 && range->Length > 0);
        check(range->Start < fileSize && range->Length <= fileSize - range->Start);
        check(!contentRange(*range, fileSize).empty());
        if (count++ == 0) check(*range == parsed.Ranges.front());
      }
      check(count == parsed.Ranges.size());
      check(!parsed.Ranges.next(cursor));
      if (header.empty() || header == "bytes=") check(parsed.Ranges.empty());
      if (!exceedsSize(parsed.Ranges, fileSize) && parsed.Ranges.size() > 1 && fileSize < 64) {
        static const std::string kContent(64, 'x');
        ByteRangesBody body(std::move(parsed.Ranges), std::string(kBoundaryLength, 'b'), "text/plain", fileSize,
                            std::string_view(kContent).substr(0, static_cast<std::size_t>(fileSize)));
        CountingWriter writer;
        const std::size_t budget = 1 + (raw >> 32) % 4096;
        while (!body.writeNext(writer, budget)) {
        }
        check(writer.Written == body.length());
      }
      break;
    }
    case RangeStatus::kNoOverlap:
    case RangeStatus::kInvalid:
      check(parsed.Ranges.empty() || parsed.Status == RangeStatus::kInvalid);
      break;
  }
  return 0;
}
