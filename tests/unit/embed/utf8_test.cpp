#include "embed/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace tallycard::embed {
namespace {

// ASCII is passed over in blocks of eight: a bad or a multi-byte unit must
// count wherever it stands, at a block's edge or in the short rest.
TEST(ValidUtf8, JudgesEveryUnitWhereverItStandsInALongText) {
  const struct {
    std::string_view Name;
    std::string_view Unit;
    bool Valid;
  } kCases[] = {
      {"two-byte letter", "\xC3\xA9", true},
      {"four-byte symbol", "\xF0\x9F\x99\x82", true},
      {"stray continuation", "\x80", false},
      {"lone lead byte", "\xC3", false},
      {"overlong slash", "\xC0\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"never valid", "\xFF", false},
  };
  for (const auto& c : kCases) {
    for (std::size_t length = 0; length <= 24; ++length) {
      for (std::size_t at = 0; at <= length; ++at) {
        std::string text(length, 'a');
        text.insert(at, c.Unit);
        SCOPED_TRACE(std::string(c.Name) + " at " + std::to_string(at) + " of " +
                     std::to_string(text.size()));
        ASSERT_EQ(validUtf8(text), c.Valid);
      }
    }
  }
  EXPECT_TRUE(validUtf8(""));
  EXPECT_TRUE(validUtf8("public/fonts/static/HankenGrotesk-Bold.ttf"));
}

}  // namespace
}  // namespace tallycard::embed
