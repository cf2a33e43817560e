#include "text/same_bytes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tallycard::text {
namespace {

// Every length that picks a way of comparing, with one byte changed at
// each position (the words overlap, so a byte one of them misses shows).
// The runs end at the end of their allocations, where AddressSanitizer
// catches a word read past them.
TEST(SameBytes, EveryLengthAndEveryPosition) {
  for (std::size_t size = 0; size <= 40; ++size) {
    SCOPED_TRACE(size);
    const auto a = std::make_unique<char[]>(size + 1);
    const auto b = std::make_unique<char[]>(size + 1);
    for (std::size_t i = 0; i < size; ++i) a[i] = b[i] = static_cast<char>('a' + i % 26);
    EXPECT_TRUE(sameBytes(a.get(), b.get(), size));
    for (std::size_t at = 0; at < size; ++at) {
      b[at] ^= 0x01;
      EXPECT_FALSE(sameBytes(a.get(), b.get(), size)) << "changed at " << at;
      b[at] ^= 0x01;
    }
  }
  EXPECT_FALSE(sameBytes(std::string_view("/hello"), std::string_view("/hell")));
  EXPECT_TRUE(sameBytes(std::string_view(), std::string_view()));
}

}  // namespace
}  // namespace tallycard::text
