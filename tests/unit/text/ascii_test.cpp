/*
 * Checks the ASCII helpers for comparing without case, lowering, reading hex digits, recognising
 * tokens and matching a word at a position. The cases sit mostly at the edges, where a shortcut on
 * the byte value would give a wrong answer.
 */
#include "text/ascii.h"

#include <gtest/gtest.h>

#include <string_view>

namespace tallycard::text {
namespace {

using namespace std::string_view_literals;

TEST(Ascii, FoldsLettersOnly) {
  constexpr struct {
    std::string_view a, b;
    bool want;
  } kCases[] = {
      {"Content-Length", "content-length", true},
      {"KEEP-ALIVE", "keep-alive", true},
      {"", "", true},
      {"close", "clos", false},
      // Bytes that differ only in 0x20 but are no letters stay apart.
      {"@", "`", false},
      {"[", "{", false},
      {"keep\ralive", "keep-alive", false},
      {"\xc9", "\xe9", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.a);
    // Compared in both orders, so that folding only one side would show.
    EXPECT_EQ(equalsIgnoringCase(c.a, c.b), c.want);
    EXPECT_EQ(equalsIgnoringCase(c.b, c.a), c.want);
  }
  EXPECT_EQ(toLower("MiXed-Case_1@"sv), "mixed-case_1@");
}

TEST(Ascii, ReadsHexDigitsAndTokens) {
  EXPECT_EQ(hexValue('0'), 0);
  EXPECT_EQ(hexValue('9'), 9);
  EXPECT_EQ(hexValue('a'), 10);
  EXPECT_EQ(hexValue('F'), 15);
  EXPECT_EQ(hexValue('g'), -1);
  // '/' and ':' are the direct neighbours of '0' and '9', so a range check that is off by one
  // fails here.
  EXPECT_EQ(hexValue('/'), -1);
  EXPECT_EQ(hexValue(':'), -1);
  for (int value = 0; value < 16; ++value) {
    EXPECT_EQ(hexValue(kLowerHexDigits[value]), value);
    EXPECT_EQ(hexValue(kUpperHexDigits[value]), value);
  }

  EXPECT_TRUE(isToken("X-Forwarded-For"));
  EXPECT_TRUE(isToken("!#$%&'*+-.^_`|~09azAZ"));
  EXPECT_FALSE(isToken(""));
  for (const char c : "\"(),/:;<=>?@[\\]{} \t\x7f\x80\xff"sv) {
    // Going through unsigned char shows \xff as 255 rather than -1 where char is signed.
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(c)));
    EXPECT_FALSE(isTokenChar(c));
  }
}

TEST(Ascii, HoldsAWordOnlyWhereItFitsWhole) {
  constexpr struct {
    std::string_view Text;
    std::size_t At;
    std::string_view Word;
    bool Want;
  } kCases[] = {
      {"{{/* c */}}", 2, "/*", true},
      {"{{/", 2, "/*", false},  // runs past the end
      {"ab", 2, "", true},
      {"ab", 3, "", false},  // starts past the end
      {"x -}}", 2, "-}}", true},
      {"x -}", 2, "-}}", false},
      {"end", 0, "end", true},
      {"End", 0, "end", false},
  };
  // A position equal to the length is still valid, but only the empty word fits there; the
  // comparison respects case.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(holdsAt(c.Text, c.At, c.Word), c.Want);
  }
}

}  // namespace
}  // namespace tallycard::text
