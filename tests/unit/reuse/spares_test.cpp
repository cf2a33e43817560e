/*
 * Checks that used objects handed back are given out again with their memory, up to a limit and
 * separately for each type.
 */
#include "reuse/shelf.h"
#include "reuse/spares.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tallycard::reuse {
namespace {

TEST(SparesTest, KeepsUpToItsLimitAndGivesNewWhenEmpty) {
  Spares<std::vector<int>, 2> spares;
  for (int i = 0; i < 3; ++i) {
    std::vector<int> room;
    room.reserve(16);
    spares.give(std::move(room));
  }
  // Two kept (none under AddressSanitizer), then a new, empty one.
  const std::size_t kept = kKeepSpares ? 2 : 0;
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(spares.take().capacity() >= 16, i < kept) << i;
  }
}

TEST(ShelfTest, OneSparesPerTypeKeptApart) {
  Shelf shelf;
  Spares<std::string>& strings = shelf.of<std::string>();
  Spares<std::vector<int>>& lists = shelf.of<std::vector<int>>();
  EXPECT_EQ(&shelf.of<std::string>(), &strings);
  EXPECT_EQ(&shelf.of<std::vector<int>>(), &lists);
  std::vector<int> room;
  room.reserve(8);
  lists.give(std::move(room));
  // The vector just given must not turn up here; 15 is the capacity of a new string in the common
  // standard library.
  EXPECT_EQ(shelf.of<std::string>().take().capacity() > 15, false);
  EXPECT_EQ(shelf.of<std::vector<int>>().take().capacity() >= 8, kKeepSpares);
}

}  // namespace
}  // namespace tallycard::reuse
