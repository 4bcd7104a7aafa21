#include "lib/async_lock.hpp"

#include <boost/asio/steady_timer.hpp>

namespace qd {

template <class Token>
auto AsyncLock::async_acquire(std::optional<std::chrono::milliseconds> limit, Token&& token) {
  return rt::asio::async_initiate<Token, void(bool)>(
      [this, limit](auto handler) {
        using H = std::decay_t<decltype(handler)>;
        auto h = std::make_shared<H>(std::move(handler));
        auto resume = [h](bool got) {
          auto ex = rt::asio::get_associated_executor(*h, rt::io().get_executor());
          rt::asio::post(ex, [h, got] { std::move (*h)(got); });
        };
        std::lock_guard<std::mutex> g(m_);
        if (!held_) {
          held_ = true;
          resume(true);
          return;
        }
        if (limit && limit->count() <= 0) {
          resume(false);
          return;
        }
        Waiter w{next_id_++, resume, nullptr};
        if (limit) {
          w.timer = std::make_shared<rt::asio::steady_timer>(rt::io(), *limit);
          std::weak_ptr<AsyncLock> self = weak_from_this();
          const std::uint64_t id = w.id;
          w.timer->async_wait([self, id](boost::system::error_code ec) {
            if (ec) return;
            auto lock = self.lock();
            if (!lock) return;
            std::function<void(bool)> fire;
            {
              std::lock_guard<std::mutex> g2(lock->m_);
              for (auto it = lock->waiters_.begin(); it != lock->waiters_.end(); ++it) {
                if (it->id == id) {
                  fire = std::move(it->resume);
                  lock->waiters_.erase(it);
                  break;
                }
              }
            }
            if (fire) fire(false);
          });
        }
        waiters_.push_back(std::move(w));
      },
      token);
}

rt::Task<bool> AsyncLock::acquire(std::optional<std::chrono::milliseconds> limit) {
  const bool got = co_await async_acquire(limit, rt::asio::use_awaitable);
  co_return got;
}

void AsyncLock::release() {
  std::function<void(bool)> next;
  {
    std::lock_guard<std::mutex> g(m_);
    if (waiters_.empty()) {
      held_ = false;
      return;
    }
    Waiter w = std::move(waiters_.front());
    waiters_.pop_front();
    if (w.timer) w.timer->cancel();
    next = std::move(w.resume);
  }
  next(true);  // the lock passes straight to the next waiter
}

}  // namespace qd
