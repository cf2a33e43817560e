// libFuzzer target for the load clients' response framing: any bytes must
// give a status, and a complete answer may not claim more than it was given.
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Itests/support \
//     bench/tools/http_reply_fuzz.cpp bench/tools/http_reply.cpp \
//     tests/support/response_scan.cpp -o http_reply_fuzz

#include "http_reply.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto scan = tallycard::bench::scanReply(input);
  switch (scan.Status) {
    case tallycard::bench::ReplyStatus::kComplete:
      if (scan.Consumed == 0 || scan.Consumed > size) std::abort();
      // The rest of the input must scan on its own, as a pipelined next answer.
      tallycard::bench::scanReply(input.substr(scan.Consumed));
      break;
    case tallycard::bench::ReplyStatus::kIncomplete:
    case tallycard::bench::ReplyStatus::kMalformed:
      break;
  }
  return 0;
}
