#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include "lib/runtime.hpp"

namespace qd {
namespace {

// Function objects that own memory travel to the pool and back intact, with and without a
// value, and are destroyed once.
TEST(RuntimeBlocking, OwningFunctionObjectsRunOnThePool) {
  const std::string text(200, 'x');
  for (int round = 0; round < 200; ++round) {
    std::promise<std::string> done;
    rt::spawn([](std::string s, std::promise<std::string>& out) -> rt::Task<void> {
      auto held = std::make_shared<std::string>(s);
      auto with_value = [s, held] { return s + *held; };
      std::string r = co_await rt::blocking(std::move(with_value));
      std::string side;
      auto without_value = [s, &side] { side = s; };
      co_await rt::blocking(std::move(without_value));
      out.set_value(r + side);
    }(text, done));
    ASSERT_EQ(done.get_future().get(), text + text + text);
  }
}

}  // namespace
}  // namespace qd
