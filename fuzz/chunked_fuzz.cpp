// Decodes arbitrary bytes as a chunked body, whole and split at a point
// taken from the first two bytes: both ways must agree.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http/chunked_decoder.h"

using namespace tallycard::http;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

struct Outcome {
  ChunkedDecoder::StepStatus Status = ChunkedDecoder::StepStatus::kNeedMore;
  std::size_t Consumed = 0;
  std::uint64_t DataBytes = 0;
};

Outcome decode(std::string_view body, std::size_t cut) {
  ChunkedDecoder decoder;
  Outcome total;
  std::size_t at = 0;
  for (std::size_t end : {cut, body.size()}) {
    while (at < end && total.Status == ChunkedDecoder::StepStatus::kNeedMore) {
      const ChunkedDecoder::Step step = decoder.feed(body.substr(at, end - at));
      check(step.Consumed <= end - at && step.DataBytes <= step.Consumed);
      if (step.Status == ChunkedDecoder::StepStatus::kNeedMore) check(step.Consumed == end - at);
      total.Status = step.Status;
      total.Consumed += step.Consumed;
      total.DataBytes += step.DataBytes;
      at += step.Consumed;
    }
  }
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::size_t cut = (static_cast<std::size_t>(data[0]) << 8 | data[1]) % (body.size() + 1);
  const Outcome whole = decode(body, body.size());
  const Outcome split = decode(body, cut);
  check(whole.Status == split.Status);
  if (whole.Status != ChunkedDecoder::StepStatus::kMalformed) {
    check(whole.Consumed == split.Consumed && whole.DataBytes == split.DataBytes);
  }
  if (whole.Status == ChunkedDecoder::StepStatus::kNeedMore) check(whole.Consumed == body.size());
  return 0;
}
