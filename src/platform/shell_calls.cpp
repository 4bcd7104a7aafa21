/*
 * Carries one URL-opening call from a coroutine through a blocking-pool thread to the main thread,
 * and its result back through a promise.
 */
#include "platform/shell_calls.hpp"

#include <future>

#include "platform/shell.hpp"

namespace qd {

rt::Task<Result<void>> open_uri_from_task(std::shared_ptr<Shell> shell, rt::MainExecutor* main,
                                          std::string url) {
  if (!shell) co_return AppError::other("desktop services are not available");
  auto call = [shell, main, url]() -> Result<void> {
    if (!main) return shell->open_uri(url);
    // Shared, so the promise lives until both the waiting call and the posted closure are done
    // with it.
    auto done = std::make_shared<std::promise<Result<void>>>();
    auto answer = done->get_future();
    main->post([shell, url, done] { done->set_value(shell->open_uri(url)); });
    return answer.get();
  };
  co_return co_await rt::blocking(std::move(call));
}

}  // namespace qd
