#include "text/find_any.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tallycard::text {
namespace {

std::size_t naiveFind(std::string_view text, std::size_t from) {
  for (std::size_t i = from; i < text.size(); ++i) {
    if (text[i] == '}' || text[i] == '"' || text[i] == '`' || text[i] == '-') return i;
  }
  return text.size();
}

// Every length across the sixteen-byte looks and their tails, every start,
// a wanted byte (or none) at every place, with a decoy after the end that a
// look past the view would find.
TEST(FindAnyOf4, MatchesAByteLoopAtEveryPlace) {
  const std::string wanted = "}\"`-";
  for (std::size_t length = 0; length <= 40; ++length) {
    for (std::size_t hit = 0; hit <= length; ++hit) {
      std::string buffer(length, 'a');
      if (hit < length) buffer[hit] = wanted[hit % wanted.size()];
      buffer += "}}}}}}}}}}}}}}}}";  // outside the view
      const std::string_view text(buffer.data(), length);
      for (std::size_t from = 0; from <= length + 1; ++from) {
        SCOPED_TRACE(testing::Message() << "length " << length << " hit " << hit << " from " << from);
        EXPECT_EQ(findAnyOf4(text, from, '}', '"', '`', '-'), naiveFind(text, from));
      }
    }
  }
}

}  // namespace
}  // namespace tallycard::text
