#pragma once
// An X server for tests of the window, on a display number it picks itself.
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/child_process.hpp"

namespace qd::test {

class Xvfb {
 public:
  Xvfb() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    server_.emplace(std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]),
                                             "-screen", "0", "1600x1000x24", "-nolisten", "tcp"});
    ::close(fds[1]);
    std::string n;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') n += c;
    ::close(fds[0]);
    if (!n.empty()) display_ = ":" + n;
  }
  const std::string& display() const { return display_; }

 private:
  std::optional<ChildProcess> server_;
  std::string display_;
};

inline bool on_path(const char* tool) {
  return ChildProcess({"sh", "-c", std::string("command -v ") + tool}).wait() == 0;
}

}  // namespace qd::test
