#include "http/spread_lock.h"

#include <atomic>

namespace tallycard::http {

std::size_t SpreadSharedMutex::slotOfThisThread() {
  static std::atomic<std::size_t> next{0};
  thread_local const std::size_t slot = next.fetch_add(1, std::memory_order_relaxed) % kSlots;
  return slot;
}

void SpreadSharedMutex::lock() {
  for (Slot& slot : slots_) slot.Lock.lock();
}

bool SpreadSharedMutex::try_lock() {
  for (std::size_t i = 0; i < kSlots; ++i) {
    if (!slots_[i].Lock.try_lock()) {
      while (i > 0) slots_[--i].Lock.unlock();
      return false;
    }
  }
  return true;
}

void SpreadSharedMutex::unlock() {
  for (std::size_t i = kSlots; i > 0; --i) slots_[i - 1].Lock.unlock();
}

}  // namespace tallycard::http
