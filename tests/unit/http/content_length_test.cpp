/*
 * Checks that parseContentLength reads bare decimal digits and answers -1 for empty text, signs,
 * spaces, other characters and values above INT64_MAX.
 */
#include "http/content_length.h"

#include <gtest/gtest.h>

#include <string_view>

namespace tallycard::http {
namespace {

// Digit count is limited apart from value: 1 padded to 19 digits is read, padded to 20 it gives
// -1.
TEST(ContentLength, ReadsDecimalDigitsWithin63Bits) {
  constexpr struct {
    std::string_view text;
    std::int64_t want;
  } kCases[] = {
      {"0", 0},
      {"29", 29},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", -1},
      {"0000000000000000001", 1},
      {"00000000000000000001", -1},  // 20 digits
      {"", -1},
      {"+5", -1},
      {"-0", -1},
      {" 5", -1},
      {"5 ", -1},
      {"12x", -1},
      {"1,2", -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseContentLength(c.text), c.want);
  }
}

}  // namespace
}  // namespace tallycard::http
