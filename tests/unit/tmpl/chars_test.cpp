#include "tmpl/chars.h"

#include <gtest/gtest.h>

#include <string>

namespace tallycard::tmpl {
namespace {

// The search reads sixteen bytes at a time and the last sixteen once more
// for the rest: every length, start and place of the byte must give what a
// plain search gives, including the copies before `from` that must not count.
TEST(FindByte, AgreesWithAPlainSearchForEveryLengthStartAndPlace) {
  for (std::size_t length = 0; length <= 50; ++length) {
    for (std::size_t place = 0; place <= length; ++place) {  // `length`: absent
      std::string text(length, 'a');
      if (place < length) text[place] = '<';
      if (place >= 3) text[place - 3] = '<';  // an earlier one, before some starts
      for (std::size_t from = 0; from <= length; ++from) {
        SCOPED_TRACE("length " + std::to_string(length) + ", byte at " + std::to_string(place) +
                     ", from " + std::to_string(from));
        ASSERT_EQ(findByte(text, from, '<'), std::string_view(text).find('<', from));
      }
    }
  }
}

}  // namespace
}  // namespace tallycard::tmpl
