#pragma once
// A lock for tasks of the run time: waiting suspends the task instead of blocking a thread,
// optionally with a limit. First come, first served.
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "lib/runtime.hpp"

namespace qd {

class AsyncLock : public std::enable_shared_from_this<AsyncLock> {
 public:
  // True once the lock is held; false when `limit` passed first.
  rt::Task<bool> acquire(std::optional<std::chrono::milliseconds> limit = std::nullopt);
  void release();

 private:
  struct Waiter {
    std::uint64_t id;
    std::function<void(bool)> resume;
    std::shared_ptr<rt::asio::steady_timer> timer;
  };
  template <class Token>
  auto async_acquire(std::optional<std::chrono::milliseconds> limit, Token&& token);

  std::mutex m_;
  bool held_ = false;
  std::uint64_t next_id_ = 0;
  std::deque<Waiter> waiters_;
};

// Releases on destruction.
class AsyncLockHold {
 public:
  explicit AsyncLockHold(std::shared_ptr<AsyncLock> l) : l_(std::move(l)) {}
  ~AsyncLockHold() {
    if (l_) l_->release();
  }
  AsyncLockHold(AsyncLockHold&& o) noexcept : l_(std::move(o.l_)) {}
  AsyncLockHold(const AsyncLockHold&) = delete;
  AsyncLockHold& operator=(const AsyncLockHold&) = delete;

 private:
  std::shared_ptr<AsyncLock> l_;
};

}  // namespace qd
