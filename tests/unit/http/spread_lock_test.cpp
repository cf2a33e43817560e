#include "http/spread_lock.h"

#include <atomic>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tallycard::http {
namespace {

TEST(SpreadSharedMutex, EachThreadKeepsOneSlotOfItsOwn) {
  constexpr int kThreads = 8;
  std::vector<std::size_t> first(kThreads), again(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      first[t] = SpreadSharedMutex::slotOfThisThread();
      again[t] = SpreadSharedMutex::slotOfThisThread();
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(first, again);
  EXPECT_EQ(std::set<std::size_t>(first.begin(), first.end()).size(), std::size_t{kThreads});
}

// A writer changes two values one after the other; readers on their own
// slots must never see them differ. Plain ints, so that the thread
// sanitizer also reports a reader that got in.
TEST(SpreadSharedMutex, AWriterExcludesTheReadersOfEverySlot) {
  SpreadSharedMutex lock;
  int a = 0;
  int b = 0;
  std::atomic<bool> done{false};
  std::atomic<int> mismatches{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!done.load()) {
        std::shared_lock hold(lock);
        if (a != b) ++mismatches;
      }
    });
  }
  for (int i = 1; i <= 500; ++i) {
    std::unique_lock hold(lock);
    a = i;
    std::this_thread::yield();
    b = i;
  }
  done = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(a, 500);
}

TEST(SpreadSharedMutex, TryLockFailsWhileAnyReaderHoldsAndTakesNothing) {
  SpreadSharedMutex lock;
  std::atomic<bool> holding{false};
  std::atomic<bool> release{false};
  std::thread reader([&] {
    std::shared_lock hold(lock);
    holding = true;
    while (!release.load()) std::this_thread::yield();
  });
  while (!holding.load()) std::this_thread::yield();
  EXPECT_FALSE(lock.try_lock());
  release = true;
  reader.join();
  // Only if the failed attempt let go of every slot it had taken.
  ASSERT_TRUE(lock.try_lock());
  lock.unlock();
}

}  // namespace
}  // namespace tallycard::http
