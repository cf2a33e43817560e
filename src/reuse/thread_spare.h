#pragma once
// The one way objects are recycled per thread: emptied objects a thread
// keeps between uses, taken by the next use so that work done on every
// request (a page parsed anew, a response composed, a header list filled)
// does not allocate the same memory anew each time. Every such object in
// the program goes through ThreadSpare; what is kept holds capacity only,
// never anything parsed, planned or answered. Under AddressSanitizer
// nothing is kept: memory used after it went back is then memory used
// after it was freed, which the sanitizer reports.

#include <cstddef>
#include <utility>
#include <vector>

#include "reuse/spares.h"

namespace tallycard::reuse {


// Up to kKeep objects of type T per thread. T is movable and default
// constructible; a default-constructed T (an empty list, a null pointer)
// is what take() gives when none is kept.
template <class T, std::size_t kKeep = 1>
class ThreadSpare {
 public:
  // A kept object, or a new one when there is none.
  static T take() {
    if (!kKeepSpares || gone()) return T();
    std::vector<T>& kept = shelf().Kept;
    if (kept.empty()) return T();
    T value = std::move(kept.back());
    kept.pop_back();
    return value;
  }

  // Keeps `value` (emptied by the caller) unless kKeep are kept already;
  // else it goes.
  static void give(T&& value) {
    if (!kKeepSpares || gone()) return;
    std::vector<T>& kept = shelf().Kept;
    if (kept.size() >= kKeep) return;
    kept.push_back(std::move(value));
  }

 private:
  struct Shelf {
    Shelf() { Kept.reserve(kKeep); }
    ~Shelf() { gone() = true; }
    std::vector<T> Kept;
  };

  static Shelf& shelf() {
    thread_local Shelf kept;
    return kept;
  }

  // Set once the thread's shelf is destroyed: uses after that, from other
  // objects' destructors at thread exit, get and keep nothing.
  static bool& gone() {
    thread_local bool destroyed = false;
    return destroyed;
  }
};

}  // namespace tallycard::reuse
