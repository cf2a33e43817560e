#pragma once
// A search of a table sorted by text keys (the route patterns, the paths
// of an embedded tree) with one three-way compare a step, so that the row
// sought ends the search without a compare more.

#include <cstddef>
#include <span>

namespace tallycard::text {

// The row of `rows` for which `order` gives 0, or nullptr. `order(row)` is
// negative for a row that sorts before the one sought, positive for one
// after it; `rows` are sorted so.
template <typename Row, typename Order>
const Row* findSorted(std::span<const Row> rows, Order&& order) {
  std::size_t low = 0;
  std::size_t high = rows.size();
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    const int found = order(rows[middle]);
    if (found == 0) return &rows[middle];
    if (found < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return nullptr;
}

}  // namespace tallycard::text
