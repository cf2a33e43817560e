/*
 * Checks a chunked-body decoder by feeding it a table of inputs, first in one call and then split
 * in two at each position, and comparing the status, the bytes consumed and the data bytes
 * counted. The helper feedInPieces() carries one decoder through the calls and adds up its steps,
 * so an expected total holds however the input was cut. Two further tests cover a decoder fed
 * again after its end and a body far larger than each read.
 */
#include <gtest/gtest.h>

#include <string>

#include "http/chunked_decoder.h"

namespace tallycard::http {
namespace {

using StepStatus = ChunkedDecoder::StepStatus;

struct Outcome {
  StepStatus Status;
  std::size_t Consumed;
  std::uint64_t DataBytes;
};

// Feeds `input` in pieces of the given sizes (the rest last), passing on
// only what was not consumed, as the connection does.
Outcome feedInPieces(std::string_view input, std::initializer_list<std::size_t> pieces) {
  ChunkedDecoder decoder;
  Outcome total{StepStatus::kNeedMore, 0, 0};
  std::size_t at = 0;
  // Takes the end position of a piece, not its length. Once the status has left kNeedMore the loop
  // no longer runs, so later pieces are ignored and bytes behind the body's end stay unconsumed.
  auto feed = [&](std::size_t end) {
    while (at < end && total.Status == StepStatus::kNeedMore) {
      const ChunkedDecoder::Step step = decoder.feed(input.substr(at, end - at));
      total.Status = step.Status;
      total.Consumed += step.Consumed;
      total.DataBytes += step.DataBytes;
      if (step.Status == StepStatus::kNeedMore) {
        // A decoder that wants more must have taken the whole piece. Were some bytes left over,
        // the caller would have to hold them and present them again.
        EXPECT_EQ(step.Consumed, end - at);
      }
      at += step.Consumed;
      if (step.Status != StepStatus::kNeedMore) break;
    }
  };
  // Clamping to the input's size lets a list of pieces be longer than the input: the surplus ones
  // are empty and feed nothing.
  for (std::size_t piece : pieces) feed(std::min(input.size(), at + piece));
  feed(input.size());
  return total;
}

// For kMalformed the two counts are placeholders that the test doesn't compare, since how far a
// decoder gets before it sees the error may depend on the cut.
struct ChunkedCase {
  std::string_view Name;
  std::string Input;
  StepStatus Want;
  std::size_t Consumed;  // for kDone and kNeedMore
  std::uint64_t DataBytes;
};

// Consumed covers framing as well as data: "5\r\nhello\r\n0\r\n\r\n" is 3 + 7 + 5 = 15 bytes with
// 5 of data. The limit cases sit one byte apart: 4095 characters and a carriage return make 4096
// before the line feed and pass, one more fails. Trailers pass at 4096 bytes with their closing
// empty line, which with the 3 bytes of "0\r\n" gives 4099.
const ChunkedCase kChunkedCases[] = {
    {"one chunk", "5\r\nhello\r\n0\r\n\r\n", StepStatus::kDone, 15, 5},
    {"empty body", "0\r\n\r\n", StepStatus::kDone, 5, 0},
    {"stops at the body's end", "0\r\n\r\nGET / HTTP/1.1\r\n", StepStatus::kDone, 5, 0},
    {"extensions and trailers",
     "5;name=value\r\nhello\r\n6;x;y=\"q\"\r\n world\r\n0;last\r\nTrailer: t\r\nX: y\r\n\r\nNEXT",
     StepStatus::kDone, 68, 11},
    {"bare line feeds outside the data", "5\nhello\r\n0\nT: x\n\n", StepStatus::kDone, 17, 5},
    {"hex digits in both cases", "A\r\n0123456789\r\na\r\n0123456789\r\n0\r\n\r\n", StepStatus::kDone,
     35, 20},
    {"leading zeros", "0005\r\nhello\r\n000\r\n\r\n", StepStatus::kDone, 20, 5},
    {"blanks after the size", "5 \t;ext\r\nhello\r\n0 \r\n\r\n", StepStatus::kDone, 22, 5},
    {"largest size", "7fffffffffffffff\r\nabc", StepStatus::kNeedMore, 21, 3},
    {"unfinished data", "10\r\nabc", StepStatus::kNeedMore, 7, 3},
    {"unfinished trailers", "0\r\nX: y\r\n", StepStatus::kNeedMore, 9, 0},
    {"size of 2^63", "8000000000000000\r\n", StepStatus::kMalformed, 0, 0},
    {"seventeen digits", "10000000000000000\r\n", StepStatus::kMalformed, 0, 0},
    {"not hex", "g\r\n", StepStatus::kMalformed, 0, 0},
    {"sign", "-1\r\n", StepStatus::kMalformed, 0, 0},
    {"plus sign", "+5\r\nhello\r\n0\r\n\r\n", StepStatus::kMalformed, 0, 0},
    {"0x prefix", "0x5\r\nhello\r\n0\r\n\r\n", StepStatus::kMalformed, 0, 0},
    {"blank before the size", " 5\r\nhello\r\n0\r\n\r\n", StepStatus::kMalformed, 0, 0},
    {"empty size line", "\r\n5\r\nhello\r\n0\r\n\r\n", StepStatus::kMalformed, 0, 0},
    {"digit after a blank", "5 5\r\n", StepStatus::kMalformed, 0, 0},
    {"carriage return alone", "5\rX", StepStatus::kMalformed, 0, 0},
    {"data longer than its size", "5\r\nhelloX\r\n0\r\n\r\n", StepStatus::kMalformed, 0, 0},
    {"bare line feed after data", "5\r\nhello\n0\r\n\r\n", StepStatus::kMalformed, 0, 0},
    {"carriage return alone after data", "5\r\nhello\r0\r\n\r\n", StepStatus::kMalformed, 0, 0},
    {"carriage return alone ending trailers", "0\r\n\rX", StepStatus::kMalformed, 0, 0},
    {"size line at the limit", "5;" + std::string(4093, 'x') + "\r\nhello\r\n0\r\n\r\n",
     StepStatus::kDone, 4109, 5},
    {"size line past the limit", "5;" + std::string(4094, 'x') + "\r\nhello\r\n0\r\n\r\n",
     StepStatus::kMalformed, 0, 0},
    {"trailers at the limit", "0\r\nX: " + std::string(4089, 't') + "\r\n\r\n", StepStatus::kDone, 4099,
     0},
    {"trailers past the limit", "0\r\nX: " + std::string(4090, 't') + "\r\n\r\n",
     StepStatus::kMalformed, 0, 0},
};

TEST(ChunkedDecoder, WholeAndSplitAtEveryByte) {
  for (const ChunkedCase& c : kChunkedCases) {
    SCOPED_TRACE(c.Name);
    const Outcome whole = feedInPieces(c.Input, {});
    EXPECT_EQ(whole.Status, c.Want);
    if (c.Want != StepStatus::kMalformed) {
      EXPECT_EQ(whole.Consumed, c.Consumed);
      EXPECT_EQ(whole.DataBytes, c.DataBytes);
    }
    // Both ends are included: a cut at 0 or at the full size leaves one piece empty and must give
    // the same result as no cut.
    for (std::size_t cut = 0; cut <= c.Input.size(); ++cut) {
      const Outcome split = feedInPieces(c.Input, {cut});
      ASSERT_EQ(split.Status, whole.Status) << "cut at " << cut;
      if (c.Want != StepStatus::kMalformed) {
        ASSERT_EQ(split.Consumed, whole.Consumed) << "cut at " << cut;
        ASSERT_EQ(split.DataBytes, whole.DataBytes) << "cut at " << cut;
      }
    }
    // Single bytes make every early state survive a return from feed(). Inputs longer than the
    // list get their remainder as one piece; the limit cases, thousands of bytes long, are left
    // out.
    if (c.Input.size() < 100) {
      std::initializer_list<std::size_t> ones = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                                 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
      EXPECT_EQ(feedInPieces(c.Input, ones).Status, whole.Status);
    }
  }
}

TEST(ChunkedDecoder, StaysFinished) {
  ChunkedDecoder done;
  ASSERT_EQ(done.feed("0\r\n\r\n").Status, StepStatus::kDone);
  // On a reused connection these bytes could belong to the next message, so a finished decoder
  // must report kDone again and consume none of them.
  const ChunkedDecoder::Step after = done.feed("5\r\nhello");
  EXPECT_EQ(after.Status, StepStatus::kDone);
  EXPECT_EQ(after.Consumed, 0u);
  EXPECT_EQ(done.feed("").Status, StepStatus::kDone);

  ChunkedDecoder broken;
  // The error has to stick: the second input is a complete, valid body, and accepting it would
  // resume in the middle of a broken stream.
  ASSERT_EQ(broken.feed("z").Status, StepStatus::kMalformed);
  EXPECT_EQ(broken.feed("0\r\n\r\n").Status, StepStatus::kMalformed);
}

TEST(ChunkedDecoder, LargeBodyInSmallReads) {
  // 3 chunks of 1 MiB, fed 1000 bytes at a time: nothing is kept.
  std::string chunk = "100000\r\n" + std::string(1 << 20, 'd') + "\r\n";
  const std::string body = chunk + chunk + chunk + "0\r\n\r\n";
  ChunkedDecoder decoder;
  std::uint64_t data = 0;
  std::size_t at = 0;
  StepStatus state = StepStatus::kNeedMore;
  while (state == StepStatus::kNeedMore && at < body.size()) {
    // The view avoids copying the body for each read, and substr() shortens the last read to what
    // is left. Reads of 1000 bytes don't line up with the chunks, so size lines and data share
    // some of them.
    const auto step = decoder.feed(std::string_view(body).substr(at, 1000));
    state = step.Status;
    data += step.DataBytes;
    at += step.Consumed;
  }
  EXPECT_EQ(state, StepStatus::kDone);
  EXPECT_EQ(at, body.size());
  EXPECT_EQ(data, 3u << 20);
}

}  // namespace
}  // namespace tallycard::http
