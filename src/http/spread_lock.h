#pragma once
// A reader-writer lock for data that is read on every request and written
// almost never (the route table). Readers spread over slots, each on a
// cache line of its own: a reader locks only its thread's slot, so threads
// that only read never write a line that another thread then has to fetch.
// A writer takes every slot, in order, and so excludes all readers.
//
// Meets SharedMutex: std::shared_lock and std::unique_lock work with it. A
// thread must unlock a shared hold on the thread that took it.

#include <array>
#include <cstddef>
#include <shared_mutex>

namespace tallycard::http {

class SpreadSharedMutex {
 public:
  static constexpr std::size_t kSlots = 32;

  void lock();
  bool try_lock();
  void unlock();

  void lock_shared() { slots_[slotOfThisThread()].Lock.lock_shared(); }
  bool try_lock_shared() { return slots_[slotOfThisThread()].Lock.try_lock_shared(); }
  void unlock_shared() { slots_[slotOfThisThread()].Lock.unlock_shared(); }

  // The slot this thread's shared holds take: fixed for the thread's life,
  // and different for each of the first kSlots threads that ask.
  static std::size_t slotOfThisThread();

 private:
  struct alignas(64) Slot {
    std::shared_mutex Lock;
  };
  std::array<Slot, kSlots> slots_;
};

}  // namespace tallycard::http
