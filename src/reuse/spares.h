#pragma once
// Emptied objects their owner keeps between uses, taken by the next use so
// that work done on every request (a response composed, a header list
// filled, a page parsed anew) does not allocate the same memory anew each
// time. A worker owns its spares and hands them to what it runs; nothing is
// kept per thread behind its back. What is kept holds capacity only, never
// anything parsed, planned or answered. Under AddressSanitizer nothing is
// kept: memory used after it went back is then memory used after it was
// freed, which the sanitizer reports.

#include <cstddef>
#include <utility>
#include <vector>

namespace tallycard::reuse {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kKeepSpares = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kKeepSpares = false;
#else
inline constexpr bool kKeepSpares = true;
#endif
#else
inline constexpr bool kKeepSpares = true;
#endif

// Up to kKeep objects of type T. T is movable and default constructible; a
// default-constructed T (an empty list, a null pointer) is what take()
// gives when none is kept.
template <class T, std::size_t kKeep = 1>
class Spares {
 public:
  Spares() {
    if constexpr (kKeepSpares) kept_.reserve(kKeep);
  }
  Spares(const Spares&) = delete;
  Spares& operator=(const Spares&) = delete;

  // A kept object, or a new one when there is none.
  T take() {
    if (kept_.empty()) return T();
    T value = std::move(kept_.back());
    kept_.pop_back();
    return value;
  }

  // Keeps `value` (emptied by the caller) unless kKeep are kept already;
  // else it goes.
  void give(T&& value) {
    if (!kKeepSpares || kept_.size() >= kKeep) return;
    kept_.push_back(std::move(value));
  }

 private:
  std::vector<T> kept_;
};

}  // namespace tallycard::reuse
