#pragma once
// The hand-made .eml fixtures of the MIME tests (also the fuzzer's seed corpus).
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "lib/runtime.hpp"

namespace qd::test {

inline std::filesystem::path eml_fixture_dir() {
  return std::filesystem::path(QD_SOURCE_DIR) / "tests" / "mail" / "mime" / "fixtures";
}

inline std::string read_eml(const std::string& name) {
  std::ifstream in(eml_fixture_dir() / name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

namespace detail {
template <class T>
rt::Task<void> run_into(rt::Task<T> task, std::shared_ptr<std::optional<T>> slot) {
  slot->emplace(co_await std::move(task));
}
}  // namespace detail

// Runs a task on the run time and waits for its value (which need not be
// default-constructible, as asio's future would want).
template <class T>
T run_task(rt::Task<T> task) {
  if constexpr (std::is_void_v<T>) {
    rt::asio::co_spawn(rt::io(), std::move(task), rt::asio::use_future).get();
  } else {
    auto slot = std::make_shared<std::optional<T>>();
    auto wrapped = detail::run_into(std::move(task), slot);
    rt::asio::co_spawn(rt::io(), std::move(wrapped), rt::asio::use_future).get();
    return std::move(**slot);
  }
}

}  // namespace qd::test
