/*
 * Checks the parsing of signed 64-bit integers written in decimal, hexadecimal, octal or binary,
 * with optional sign and underscores. One table lists accepted texts with their values, the other
 * refused texts with the reason, keeping malformed text apart from numbers that do not fit.
 */
#include "cli/integer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace tallycard::cli {
namespace {

// The negative side reaches one further than the positive: 9223372036854775808 is accepted with a
// minus sign and out of range without one.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// A leading zero alone selects octal: 017620 is 4096 + 3584 + 384 + 16 = 8080, and 010 is 8. An
// underscore may stand between two digits or directly after a base prefix, as in 0x_1F90.
TEST(ParseInteger, AcceptedForms) {
  constexpr struct {
    std::string_view text;
    std::int64_t want;
  } kCases[] = {
      {"8080", 8080},
      {"+8080", 8080},
      {"-1", -1},
      {"0", 0},
      {"-0", 0},
      {"0x1F90", 8080},
      {"0X1f90", 8080},
      {"017620", 8080},
      {"0o17620", 8080},
      {"0O17620", 8080},
      {"0b1111110010000", 8080},
      {"0B1111110010000", 8080},
      {"010", 8},
      {"00", 0},
      {"8_080", 8080},
      {"1_000_000", 1000000},
      {"0x_1F90", 8080},
      {"0x1f_90", 8080},
      {"0_17620", 8080},
      {"-0x2328", -9000},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"0x7fffffffffffffff", kMax},
      {"-0x8000000000000000", kMin},
      {"-0b1000000000000000000000000000000000000000000000000000000000000000", kMin},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.text));
    const IntegerResult r = parseInteger(c.text);
    EXPECT_EQ(r.Status, IntegerStatus::kOk);
    EXPECT_EQ(r.Value, c.want);
  }
}

// Syntax takes precedence over range, so the whole text has to be examined even once the value has
// overflowed. The row 18446744073709551616 is 2 to the 64th, which would wrap round to 0 in
// unsigned 64-bit arithmetic and must still be noticed as too large.
TEST(ParseInteger, RefusedForms) {
  constexpr struct {
    std::string_view text;
    IntegerStatus want;
  } kCases[] = {
      {"", IntegerStatus::kSyntax},
      {"+", IntegerStatus::kSyntax},
      {"-", IntegerStatus::kSyntax},
      {"+-1", IntegerStatus::kSyntax},
      {"--1", IntegerStatus::kSyntax},
      {"abc", IntegerStatus::kSyntax},
      {" 1", IntegerStatus::kSyntax},
      {"1 ", IntegerStatus::kSyntax},
      {"1e3", IntegerStatus::kSyntax},
      // A prefix with nothing after it is a leading zero before a non-digit.
      {"0x", IntegerStatus::kSyntax},
      {"0X", IntegerStatus::kSyntax},
      {"0o", IntegerStatus::kSyntax},
      {"0b", IntegerStatus::kSyntax},
      {"-0x", IntegerStatus::kSyntax},
      {"08080", IntegerStatus::kSyntax},
      {"08", IntegerStatus::kSyntax},
      {"0o8", IntegerStatus::kSyntax},
      {"0b2", IntegerStatus::kSyntax},
      {"0x1g", IntegerStatus::kSyntax},
      {"_8080", IntegerStatus::kSyntax},
      {"8080_", IntegerStatus::kSyntax},
      {"80__80", IntegerStatus::kSyntax},
      {"-_1", IntegerStatus::kSyntax},
      {"0_", IntegerStatus::kSyntax},
      {"0x_", IntegerStatus::kSyntax},
      {"0x__1", IntegerStatus::kSyntax},
      {"0_x1", IntegerStatus::kSyntax},
      // Malformed text is a parse error however long its digits run.
      {"99999999999999999999x", IntegerStatus::kSyntax},
      {"9223372036854775808", IntegerStatus::kRange},
      {"-9223372036854775809", IntegerStatus::kRange},
      {"99999999999999999999", IntegerStatus::kRange},
      {"18446744073709551616", IntegerStatus::kRange},
      {"0x10000000000000000", IntegerStatus::kRange},
      {"0x8000000000000000", IntegerStatus::kRange},
      {"-0x8000000000000001", IntegerStatus::kRange},
      {"1_000_000_000_000_000_000_000", IntegerStatus::kRange},
  };
  // Only the status is compared; these rows make no demand on the value that comes with a refusal.
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(parseInteger(c.text).Status, c.want);
  }
}

}  // namespace
}  // namespace tallycard::cli
