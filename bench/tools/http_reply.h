#pragma once

#include <cstddef>
#include <string_view>

namespace tallycard::bench {

enum class ReplyStatus { kComplete, kIncomplete, kMalformed };

struct ReplyScan {
  ReplyStatus Status;
  std::size_t Consumed = 0;  // bytes of this response, head and body
  int Code = 0;              // the status code, set when Status == kComplete
};

// Returns the extent of the response that opens `input`, as the tests'
// response scanner (tests/support/response_scan.h) finds it: kIncomplete
// until its body has arrived in full, kMalformed for a response that a load
// client cannot frame (no status line, neither Content-Length nor chunked
// coding, or a head past 64 KiB without its end).
ReplyScan scanReply(std::string_view input);

}  // namespace tallycard::bench
