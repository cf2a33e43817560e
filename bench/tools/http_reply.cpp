#include "http_reply.h"

#include "response_scan.h"

namespace tallycard::bench {

ReplyScan scanReply(std::string_view input) {
  const testing::ResponseScan scan = testing::scanResponse(input);
  switch (scan.Status) {
    case testing::ScanStatus::kComplete:
      return {ReplyStatus::kComplete, scan.Consumed, scan.Code};
    case testing::ScanStatus::kMalformed:
      return {ReplyStatus::kMalformed};
    case testing::ScanStatus::kIncomplete:
      break;
  }
  // A head that never ends is a server fault, not a slow response; a body
  // that runs to the close leaves a load client nothing to count.
  if (scan.HeadLength == 0 && input.size() > 65536) return {ReplyStatus::kMalformed};
  if (scan.Body == testing::ScannedBody::kToClose) return {ReplyStatus::kMalformed};
  return {ReplyStatus::kIncomplete};
}

}  // namespace tallycard::bench
