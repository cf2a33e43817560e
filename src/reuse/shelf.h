#pragma once
// A worker's spares of the types its handlers keep between requests, one
// Spares<T> each, made the first time a handler asks for it. The worker
// owns the shelf and lends it to each response it composes; a handler
// reaches it through its writer, and does without where there is none.

#include <memory>
#include <utility>
#include <vector>

#include "reuse/spares.h"

namespace tallycard::reuse {

class Shelf {
 public:
  Shelf() = default;
  Shelf(const Shelf&) = delete;
  Shelf& operator=(const Shelf&) = delete;

  // The spares of T on this shelf. A handful of types at most: a search
  // by a key unique to each type, no hashing.
  template <class T>
  Spares<T>& of() {
    const void* const key = &kKeyOf<T>;
    for (Entry& entry : entries_) {
      if (entry.Key == key) return *static_cast<Spares<T>*>(entry.Kept.get());
    }
    entries_.push_back(
        {key, Erased(new Spares<T>(), [](void* kept) { delete static_cast<Spares<T>*>(kept); })});
    return *static_cast<Spares<T>*>(entries_.back().Kept.get());
  }

 private:
  // One object per type: its address is the type's key.
  template <class T>
  static constexpr char kKeyOf = 0;
  using Erased = std::unique_ptr<void, void (*)(void*)>;
  struct Entry {
    const void* Key;
    Erased Kept;
  };
  std::vector<Entry> entries_;
};

}  // namespace tallycard::reuse
