/*
 * Gives two outputs the same history, queues the same bytes through queueStatic() on one and
 * queueLiteral() on the other, and expects equal pieces and equal held() totals.
 */
#include "http/connection_output.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tallycard::http {
namespace {

// Copies each piece, so that the comparison keeps the boundaries between pieces and not just the
// joined bytes.
std::vector<std::string> pieces(const ConnectionOutput& output) {
  std::vector<std::string> out;
  output.visit([&out](std::string_view bytes) { out.emplace_back(bytes); });
  return out;
}

// A literal queued in line makes the pieces queueStatic() makes, after
// whatever was queued before it.
TEST(ConnectionOutput, LiteralQueuesAsStaticBytes) {
  // Static storage keeps the bytes alive for as long as an output may refer to them, and lets the
  // lambda below name it without a capture.
  static const std::string kLong(100, 's');
  const struct {
    const char* Name;
    std::function<void(ConnectionOutput&)> Before;
  } kCases[] = {
      {"nothing", [](ConnectionOutput&) {}},
      {"a copy at the arena's end", [](ConnectionOutput& o) { o.queueCopy("head"); }},
      {"a copy, then static bytes", [](ConnectionOutput& o) {
         o.queueCopy("head");
         o.queueStatic(kLong);
       }},
      {"a copy the arena grew past", [](ConnectionOutput& o) {
         o.queueCopy("head");
         // Moves the arena's end beyond the queued copy, so bytes added next are not adjacent to
         // "head".
         o.arena() += "unqueued";
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Name);
    ConnectionOutput general, literal;
    c.Before(general);
    c.Before(literal);
    general.queueStatic("\r\n0\r\n\r\n");
    literal.queueLiteral("\r\n0\r\n\r\n");
    EXPECT_EQ(pieces(literal), pieces(general));
    EXPECT_EQ(literal.held(), general.held());
  }
}

}  // namespace
}  // namespace tallycard::http
