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

// Returns the extent of the response that opens `input`: kIncomplete until its
// body has arrived in full, kMalformed for a response that a load client cannot
// frame (no status line, or neither Content-Length nor chunked coding).
ReplyScan scanReply(std::string_view input);

}  // namespace tallycard::bench
