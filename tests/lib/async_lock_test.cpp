// The lock for tasks of the run time: one holder at a time, waiting without holding a
// thread, and a wait that can give up.
#include "lib/async_lock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

#include "support/run_task.hpp"

namespace qd {
namespace {

using namespace std::chrono_literals;

// Many more waiters than the run time has threads: were a waiter to block its thread, the
// holder could never be resumed to let go.
TEST(AsyncLock, WaitersQueueWithoutHoldingThreads) {
  auto lock = std::make_shared<AsyncLock>();
  constexpr int kTasks = 64;
  std::atomic<int> inside{0}, most{0};
  std::vector<std::promise<void>> done(kTasks);

  auto task = [](std::shared_ptr<AsyncLock> l, std::atomic<int>& inside, std::atomic<int>& most,
                 std::promise<void>& p) -> rt::Task<void> {
    co_await l->acquire();
    {
      AsyncLockHold hold(l);
      const int now = ++inside;
      for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      co_await rt::sleep_for(1ms);  // the holder suspends while holding
      --inside;
    }
    p.set_value();
  };

  // Held from here while all of them start waiting.
  test::run_task(lock->acquire());
  for (int i = 0; i < kTasks; ++i) rt::spawn(task(lock, inside, most, done[i]));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(inside.load(), 0);
  lock->release();
  for (auto& p : done) p.get_future().get();
  EXPECT_EQ(most.load(), 1);
}

TEST(AsyncLock, AWaitWithALimitGivesUpAndLeavesTheQueue) {
  auto lock = std::make_shared<AsyncLock>();
  EXPECT_TRUE(test::run_task(lock->acquire()));
  EXPECT_FALSE(test::run_task(lock->acquire(20ms)));
  EXPECT_FALSE(test::run_task(lock->acquire(0ms)));
  lock->release();
  // The waiter that gave up is gone: the lock is free for the next one.
  EXPECT_TRUE(test::run_task(lock->acquire(20ms)));
  lock->release();
}

}  // namespace
}  // namespace qd
