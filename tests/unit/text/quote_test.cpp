/*
 * Checks how text is quoted for display and which code points count as printable. Quoting decodes
 * UTF-8, keeps printable characters as they are and escapes the rest, so the second table tests
 * the decision that the first one depends on.
 */
#include "text/printable.h"
#include "text/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace tallycard::text {
namespace {

using namespace std::string_view_literals;

TEST(Quote, EscapesWhatIsNotPrintable) {
  constexpr struct {
    std::string_view name, text, want;
  } kCases[] = {
      {"empty", "", R"("")"},
      {"plain", "localhost", R"("localhost")"},
      {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
      {"short forms", "\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"other controls", "\x00\x01\x1b\x1f\x7f"sv, R"("\x00\x01\x1b\x1f\x7f")"},
      {"printable ascii", " !~", R"(" !~")"},
      {"latin letter", "h\xc3\xa9llo", "\"h\xc3\xa9llo\""},
      {"cjk", "\xe6\x97\xa5\xe6\x9c\xac", "\"\xe6\x97\xa5\xe6\x9c\xac\""},
      {"emoji", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      {"replacement character", "\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
      {"c1 controls", "\xc2\x80\xc2\x85\xc2\x9f", R"("\u0080\u0085\u009f")"},
      {"no-break space", "\xc2\xa0", R"("\u00a0")"},
      {"inverted exclamation", "\xc2\xa1", "\"\xc2\xa1\""},
      {"soft hyphen", "\xc2\xad", R"("\u00ad")"},
      {"zero width", "\xe2\x80\x8b\xe2\x80\x8f", R"("\u200b\u200f")"},
      {"line and paragraph separators", "\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"byte order mark", "\xef\xbb\xbf", R"("\ufeff")"},
      {"private use", "\xee\x80\x80", R"("\ue000")"},
      {"unassigned", "\xcd\xb8", R"("\u0378")"},
      {"supplementary tag", "\xf3\xa0\x80\x81", R"("\U000e0001")"},
      {"last code point", "\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},
      {"lone byte", "\xff", R"("\xff")"},
      {"lone continuation", "a\x80z", R"("a\x80z")"},
      {"truncated two bytes", "\xc3", R"("\xc3")"},
      {"truncated before ascii", "\xc3(", R"("\xc3(")"},
      {"truncated three bytes", "\xe2\x82", R"("\xe2\x82")"},
      {"overlong", "\xc0\xaf", R"("\xc0\xaf")"},
      {"overlong three bytes", "\xe0\x80\xaf", R"("\xe0\x80\xaf")"},
      {"surrogate", "\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"past last code point", "\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quote(c.text), c.want);
  }
}

TEST(IsPrintable, RangeBoundaries) {
  // Pairs of neighbours pin down where each range starts and ends, such as 0x7E and 0x7F, or 0x377
  // to 0x37A around two unassigned code points. Surrogates, private use and values past 0x10FFFF
  // are not printable, and of the spaces tested only 0x20 is.
  constexpr struct {
    char32_t codePoint;
    bool want;
  } kCases[] = {
      {0x00, false},    {0x1F, false},    {0x20, true},     {0x7E, true},     {0x7F, false},
      {0x9F, false},    {0xA0, false},    {0xA1, true},     {0xAC, true},     {0xAD, false},
      {0xAE, true},     {0x377, true},    {0x378, false},   {0x379, false},   {0x37A, true},
      {0x3000, false},  {0x3001, true},   {0xD800, false},  {0xFFFD, true},   {0xFFFE, false},
      {0x1F600, true},  {0x10FFFD, false}, {0x10FFFF, false}, {0x110000, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(static_cast<unsigned>(c.codePoint));
    EXPECT_EQ(isPrintable(c.codePoint), c.want);
  }
}

}  // namespace
}  // namespace tallycard::text
