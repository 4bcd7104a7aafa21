// The servers the tests start confirm that a port's listener is their own child before using
// it: a port the system handed out can be handed to a test running beside this one as well.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/child_process.hpp"
#include "support/loopback_port.hpp"
#include "support/webdriver.hpp"

namespace qd::test {
namespace {

TEST(LoopbackPort, AListenerBelongsToTheProcessThatBoundIt) {
  const std::uint16_t port = free_loopback_port();
  ASSERT_NE(port, 0);
  EXPECT_FALSE(listener_held_by(::getpid(), port));
  ChildProcess other({"python3", "-c",
                      "import socket, time\n"
                      "s = socket.socket()\n"
                      "s.bind(('127.0.0.1', " +
                          std::to_string(port) +
                          "))\n"
                          "s.listen()\n"
                          "time.sleep(60)\n"});
  ASSERT_TRUE(WebDriver::wait_for([&] { return listener_held_by(other.pid(), port); },
                                  std::chrono::seconds(15)));
  EXPECT_FALSE(listener_held_by(::getpid(), port));
}

}  // namespace
}  // namespace qd::test
