#pragma once
// Child processes for the tests that need a second process or a service: spawn with extra
// environment, wait with an upper bound, kill on destruction.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include "support/read_file.hpp"

namespace qd::test {

class ChildProcess {
 public:
  // Starts argv[0] (searched on PATH) with the current environment plus `env` (an empty
  // value unsets). stdout and stderr go to `log` when given, else to /dev/null.
  ChildProcess(std::vector<std::string> argv, std::map<std::string, std::string> env = {},
               std::optional<std::filesystem::path> log = std::nullopt, int stdout_pipe_fd = -1) {
    pid_ = ::fork();
    if (pid_ == 0) {
      for (const auto& [k, v] : env) {
        if (v.empty())
          ::unsetenv(k.c_str());
        else
          ::setenv(k.c_str(), v.c_str(), 1);
      }
      int out = ::open(log ? log->c_str() : "/dev/null", O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (stdout_pipe_fd >= 0)
        ::dup2(stdout_pipe_fd, 1);
      else if (out >= 0)
        ::dup2(out, 1);
      if (out >= 0) ::dup2(out, 2);
      ::setpgid(0, 0);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
  }
  ~ChildProcess() {
    if (pid_ > 0 && !exited_) {
      ::kill(-pid_, SIGKILL);
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // The exit code, or none when it was still running at the bound (or ended by a signal:
  // 128 + signal number).
  std::optional<int> wait(std::chrono::seconds bound = std::chrono::seconds(60)) {
    auto until = std::chrono::steady_clock::now() + bound;
    while (!exited_) {
      int st = 0;
      pid_t r = ::waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        exited_ = true;
        code_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        break;
      }
      if (std::chrono::steady_clock::now() > until) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return code_;
  }
  bool running() {
    if (exited_) return false;
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      exited_ = true;
      code_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    return !exited_;
  }
  void signal(int sig) { ::kill(pid_, sig); }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  int code_ = -1;
};

// Polls until pred() holds or the bound passes; the bound only keeps a broken run from hanging.
inline bool eventually(const std::function<bool()>& pred,
                       std::chrono::seconds bound = std::chrono::seconds(60)) {
  auto until = std::chrono::steady_clock::now() + bound;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

inline int count_of(const std::string& hay, const std::string& needle) {
  int n = 0;
  for (auto pos = hay.find(needle); pos != std::string::npos; pos = hay.find(needle, pos + 1)) ++n;
  return n;
}

// This test binary, for tests that run part of themselves in a second process.
inline std::string self_exe() {
  return std::filesystem::read_symlink("/proc/self/exe").string();
}

// A private session bus for one test; its address is `address()`.
class PrivateBus {
 public:
  PrivateBus() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    daemon_.emplace(std::vector<std::string>{"dbus-daemon", "--session", "--nofork",
                                             "--print-address=" + std::to_string(fds[1])},
                    std::map<std::string, std::string>{}, std::nullopt);
    ::close(fds[1]);
    std::string text;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') text += c;
    ::close(fds[0]);
    address_ = text;
  }
  const std::string& address() const { return address_; }

 private:
  std::optional<ChildProcess> daemon_;
  std::string address_;
};

}  // namespace qd::test
