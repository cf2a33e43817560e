#pragma once
// A reader-writer lock for data that is read on every request and written
// almost never (the route table). Readers spread over slots, each on a
// cache line of its own: a reader locks only its thread's slot, so threads
// that only read never write a line that another thread then has to fetch.
// A writer takes every slot, in order, and so excludes all readers.
//
// Meets SharedMutex: std::shared_lock and std::unique_lock work with it. A
// thread must unlock a shared hold on the thread that took it.
//
// Each slot is one atomic word, not a library reader-writer lock: a read
// is one atomic add to take and one to give back, about a tenth of the
// library lock's instructions, and every request takes one. A writer
// marks each slot and waits for its readers to leave; readers that come
// meanwhile step back until it is done, so writers are not starved.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tallycard::http {

class SpreadSharedMutex {
 public:
  static constexpr std::size_t kSlots = 32;

  void lock();
  bool try_lock();
  void unlock();

  void lock_shared() {
    Slot& slot = slots_[slotOfThisThread()];
    if (!slot.tryRead()) slot.read();
  }
  bool try_lock_shared() { return slots_[slotOfThisThread()].tryRead(); }
  void unlock_shared() { slots_[slotOfThisThread()].State.fetch_sub(1, std::memory_order_release); }

  // The slot this thread's shared holds take: fixed for the thread's life,
  // and different for each of the first kSlots threads that ask.
  static std::size_t slotOfThisThread();

 private:
  // The readers holding the slot in the low bits, kWriter while a writer
  // holds or waits for it.
  struct alignas(64) Slot {
    static constexpr std::uint32_t kWriter = 1u << 31;
    std::atomic<std::uint32_t> State{0};

    bool tryRead() {
      if ((State.fetch_add(1, std::memory_order_acquire) & kWriter) == 0) return true;
      State.fetch_sub(1, std::memory_order_relaxed);
      return false;
    }
    void read();        // waits while a writer holds or waits
    bool tryWrite();    // no reader and no writer: taken
    void write();       // marks the slot, then waits for its readers to leave
    void endWrite() { State.fetch_and(~kWriter, std::memory_order_release); }
  };
  std::array<Slot, kSlots> slots_;
};

}  // namespace tallycard::http
