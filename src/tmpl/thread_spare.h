#pragma once
// One object a thread keeps between uses: the emptied lists of the last
// parse or plan, taken by the next one so that a page parsed anew on every
// request does not allocate the same lists anew each time. What is kept
// holds capacity only, never anything parsed or planned.

#include <utility>

namespace tallycard::tmpl {

template <class T>
class ThreadSpare {
 public:
  // The kept object, or a new one when there is none.
  static T take() {
    if (gone()) return T();
    Slot& kept = slot();
    if (!kept.Full) return T();
    kept.Full = false;
    return std::move(kept.Value);
  }

  // Keeps `value` (emptied by the caller) unless an object is kept already.
  static void give(T&& value) {
    if (gone()) return;
    Slot& kept = slot();
    if (kept.Full) return;
    kept.Value = std::move(value);
    kept.Full = true;
  }

 private:
  struct Slot {
    T Value{};
    bool Full = false;
    ~Slot() { gone() = true; }
  };

  static Slot& slot() {
    thread_local Slot kept;
    return kept;
  }

  // Set once the thread's slot is destroyed: uses after that, from other
  // objects' destructors at thread exit, get and keep nothing.
  static bool& gone() {
    thread_local bool destroyed = false;
    return destroyed;
  }
};

}  // namespace tallycard::tmpl
