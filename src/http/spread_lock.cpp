#include "http/spread_lock.h"

#include <atomic>
#include <thread>

namespace tallycard::http {

std::size_t SpreadSharedMutex::slotOfThisThread() {
  static std::atomic<std::size_t> next{0};
  thread_local const std::size_t slot = next.fetch_add(1, std::memory_order_relaxed) % kSlots;
  return slot;
}

// Writers are rare (a route registered) and hold briefly: waiting yields
// the CPU rather than sleeping on a futex.
void SpreadSharedMutex::Slot::read() {
  while (!tryRead()) {
    while (State.load(std::memory_order_relaxed) & kWriter) std::this_thread::yield();
  }
}

bool SpreadSharedMutex::Slot::tryWrite() {
  std::uint32_t idle = 0;
  return State.compare_exchange_strong(idle, kWriter, std::memory_order_acquire,
                                       std::memory_order_relaxed);
}

void SpreadSharedMutex::Slot::write() {
  // First the mark, which keeps new readers out, against another writer.
  std::uint32_t seen = State.load(std::memory_order_relaxed);
  for (;;) {
    if (seen & kWriter) {
      std::this_thread::yield();
      seen = State.load(std::memory_order_relaxed);
      continue;
    }
    if (State.compare_exchange_weak(seen, seen | kWriter, std::memory_order_acquire,
                                    std::memory_order_relaxed)) {
      break;
    }
  }
  // Then the readers that were in, and any that stepped in and back out.
  while (State.load(std::memory_order_acquire) != kWriter) std::this_thread::yield();
}

void SpreadSharedMutex::lock() {
  for (Slot& slot : slots_) slot.write();
}

bool SpreadSharedMutex::try_lock() {
  for (std::size_t i = 0; i < kSlots; ++i) {
    if (!slots_[i].tryWrite()) {
      while (i > 0) slots_[--i].endWrite();
      return false;
    }
  }
  return true;
}

void SpreadSharedMutex::unlock() {
  for (std::size_t i = kSlots; i > 0; --i) slots_[i - 1].endWrite();
}

}  // namespace tallycard::http
