/*
 * Checks that work posted to the queue, by another thread or by work already running, is run by
 * the thread that drains it.
 */
#include "lib/queue_executor.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace qd {
namespace {

TEST(QueueExecutor, RunsWorkFromOtherThreadsInPostingOrderOnTheOwner) {
  QueueExecutor exec;
  const auto owner = std::this_thread::get_id();
  std::vector<int> seen;
  std::thread producer([&] {
    for (int i = 0; i < 100; ++i)
      exec.post([&, i] {
        EXPECT_EQ(std::this_thread::get_id(), owner);
        seen.push_back(i);
      });
  });
  // The posted work appends to `seen` on this thread, so the vector needs no lock.
  exec.run_until([&] { return seen.size() == 100; });
  producer.join();
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], i);
  EXPECT_EQ(exec.run_pending(), 0u);
}

TEST(QueueExecutor, RunPendingAlsoRunsWorkQueuedByWork) {
  QueueExecutor exec;
  int n = 0;
  exec.post([&] {
    ++n;
    exec.post([&] { ++n; });
  });
  // The count includes the inner item, queued while the outer one ran.
  EXPECT_EQ(exec.run_pending(), 2u);
  EXPECT_EQ(n, 2);
}

}  // namespace
}  // namespace qd
