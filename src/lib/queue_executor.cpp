/*
 * A locked deque passes work from posting threads to the owner; both drain loops take a job out
 * under the lock but run it after release, so a job may post more without deadlock.
 */
#include "lib/queue_executor.hpp"

namespace qd {

void QueueExecutor::post(std::function<void()> fn) {
  {
    std::lock_guard lk(mutex_);
    queue_.push_back(std::move(fn));
  }
  cv_.notify_one();
}

std::size_t QueueExecutor::run_pending() {
  std::size_t n = 0;
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lk(mutex_);
      if (queue_.empty()) return n;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    job();
    ++n;
  }
}

void QueueExecutor::run_until(const std::function<bool()>& done) {
  while (!done()) {
    std::function<void()> job;
    {
      std::unique_lock lk(mutex_);
      // The predicate covers spurious wakeups and work posted before the wait.
      cv_.wait(lk, [this] { return !queue_.empty(); });
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    job();
  }
}

}  // namespace qd
