#pragma once
// Runs a task of the run time to completion from a test's thread.
#include <future>
#include <memory>
#include <optional>

#include "lib/runtime.hpp"

namespace qd::test {

template <class T>
T run_task(rt::Task<T> task) {
  auto slot = std::make_shared<std::optional<T>>();
  std::promise<void> done;
  auto wrapper = [](rt::Task<T> t, std::shared_ptr<std::optional<T>> out,
                    std::promise<void>& p) -> rt::Task<void> {
    out->emplace(co_await std::move(t));
    p.set_value();
  };
  rt::spawn(wrapper(std::move(task), slot, done));
  done.get_future().get();
  return std::move(**slot);
}

inline void run_task(rt::Task<void> task) {
  std::promise<void> done;
  auto wrapper = [](rt::Task<void> t, std::promise<void>& p) -> rt::Task<void> {
    co_await std::move(t);
    p.set_value();
  };
  rt::spawn(wrapper(std::move(task), done));
  done.get_future().get();
}

}  // namespace qd::test
