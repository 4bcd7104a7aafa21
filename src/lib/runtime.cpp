#include "lib/runtime.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include "lib/panic.hpp"

namespace qd::rt {

namespace {

struct Runtime {
  asio::io_context ctx;
  asio::executor_work_guard<asio::io_context::executor_type> guard{ctx.get_executor()};
  std::vector<std::thread> threads;

  Runtime() {
    // Two threads whatever the processor count: the run time's handlers are short (blocking
    // and long work goes to the blocking pool), and with one thread per processor each
    // completed read woke an idle thread, which cost a deep sync more than its own work.
    constexpr unsigned n = 2;
    for (unsigned i = 0; i < n; ++i) {
      threads.emplace_back([this] {
        install_fatal_signal_stack();
        for (;;) {
          try {
            ctx.run();
            return;
          } catch (...) {
            // A handler outside any task threw; report it and keep the thread serving.
            log_panic(std::current_exception(), std::source_location::current());
          }
        }
      });
      threads.back().detach();  // quit uses _exit, so these are never joined
    }
  }
};

Runtime& runtime() {
  static Runtime* r = new Runtime();  // lives until the process ends
  return *r;
}

}  // namespace

asio::io_context& io() {
  return runtime().ctx;
}

asio::thread_pool& blocking_pool() {
  static asio::thread_pool* pool = [] {
    constexpr std::ptrdiff_t kThreads = 8;
    auto* p = new asio::thread_pool(kThreads);
    // One job per thread, each holding its thread until all have started, so every thread
    // gets the fatal-signal stack before it runs real work.
    auto started = std::make_shared<std::latch>(kThreads);
    for (std::ptrdiff_t i = 0; i < kThreads; ++i) {
      asio::post(*p, [started] {
        install_fatal_signal_stack();
        started->arrive_and_wait();
      });
    }
    return p;
  }();
  return *pool;
}

void spawn(Task<void> task, std::source_location loc) {
  asio::co_spawn(io(), std::move(task), [loc](std::exception_ptr e) {
    if (e) log_panic(e, loc);
  });
}

Task<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

}  // namespace qd::rt
