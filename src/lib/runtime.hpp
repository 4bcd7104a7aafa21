#pragma once
// The asynchronous run time: one io_context run by two threads,
// a separate pool for blocking calls, detached tasks and timers.
#include <utility>  // boost 1.74 awaitable.hpp uses std::exchange without it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <type_traits>

#include "lib/panic.hpp"

namespace qd::rt {

namespace asio = boost::asio;
template <class T>
using Task = asio::awaitable<T>;

// The run time's io_context, started (threads running) on first use.
asio::io_context& io();
// The pool for blocking work (network transfers, credential store, DNS).
asio::thread_pool& blocking_pool();

// Runs the task detached on the run time. An exception that escapes it is logged as a
// "PANIC: " line; the run time keeps serving other tasks.
void spawn(Task<void> task, std::source_location loc = std::source_location::current());

namespace detail {
template <class F>
Task<void> run_void(F f) {
  f();
  co_return;
}
template <class F, class R>
Task<void> run_into(F f, std::shared_ptr<std::optional<R>> slot) {
  slot->emplace(f());
  co_return;
}
}  // namespace detail

// Runs fn on the blocking pool and resumes the awaiting task on the run time.
// g++ 12 destroys a temporary that owns resources twice when it sits inside a co_await
// expression: pass a named function object (`auto f = [..] {..}; co_await
// blocking(std::move(f));`), and keep the tasks below named for the same reason.
template <class F>
auto blocking(F fn) -> Task<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  if constexpr (std::is_void_v<R>) {
    auto task = detail::run_void(std::move(fn));
    co_await asio::co_spawn(blocking_pool(), std::move(task), asio::use_awaitable);
    co_return;
  } else {
    // The value travels in a shared slot so R need not be default-constructible.
    auto slot = std::make_shared<std::optional<R>>();
    auto task = detail::run_into(std::move(fn), slot);
    co_await asio::co_spawn(blocking_pool(), std::move(task), asio::use_awaitable);
    co_return std::move(**slot);
  }
}

// Suspends the current task for d without blocking a thread.
Task<void> sleep_for(std::chrono::steady_clock::duration d);

// Where work for the main thread goes: the GTK main context in the program, a queue
// drained by the caller in tests and tools.
class MainExecutor {
 public:
  virtual ~MainExecutor() = default;
  virtual void post(std::function<void()> fn) = 0;
};

}  // namespace qd::rt
