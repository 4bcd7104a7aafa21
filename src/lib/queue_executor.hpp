#pragma once
// A main executor without a GUI: work posted from any thread waits in a queue that the
// owning thread drains.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "lib/runtime.hpp"

namespace qd {

class QueueExecutor final : public rt::MainExecutor {
 public:
  void post(std::function<void()> fn) override;

  // Runs the work queued so far (and what it queues in turn); returns how many ran.
  std::size_t run_pending();
  // Runs work as it arrives until done() holds; done() is checked before each wait, so it
  // must only change through work run here.
  void run_until(const std::function<bool()>& done);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace qd
