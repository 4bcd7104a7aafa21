/*
 * Reports failures along two paths. Code throws Panic, and an exception that is caught, or still
 * active at std::terminate, is formatted and sent through the debug log. A fatal signal goes to a
 * handler that uses a path copied in advance and a buffer on its stack, and writes to that file
 * directly. install_panic_hooks sets up both paths once per process, but the alternate signal
 * stack belongs to a single thread, so further threads call install_fatal_signal_stack themselves.
 */
#include "lib/panic.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include <csignal>
#include <cstring>
#include <ctime>
#include <mutex>

#include "lib/debug_log.hpp"
#include "lib/paths.hpp"

namespace qd {

void panic(std::string message, std::source_location loc) {
  throw Panic(std::move(message), loc);
}

std::string panic_report(const std::source_location& loc, const std::string* message) {
  std::string out = "panicked at ";
  out += loc.file_name();
  out += ':';
  out += std::to_string(loc.line());
  out += ':';
  out += std::to_string(loc.column());
  out += ':';
  if (message) {
    out += '\n';
    out += *message;
  }
  return out;
}

// Rethrows to learn the exception's type. Panic comes before its base std::exception, or its own
// location would be lost to the fallback.
std::string panic_report_for(std::exception_ptr e, const std::source_location& fallback) {
  if (!e) return panic_report(fallback, nullptr);
  try {
    std::rethrow_exception(e);
  } catch (const Panic& p) {
    std::string msg = p.what();
    return panic_report(p.where(), &msg);
  } catch (const std::exception& x) {
    std::string msg = x.what();
    return panic_report(fallback, &msg);
  } catch (...) {
    return panic_report(fallback, nullptr);
  }
}

void log_panic(std::exception_ptr e, const std::source_location& fallback) {
  debug_log("PANIC: " + panic_report_for(e, fallback));
}

namespace {

// Filled once at install time, so the signal handler needs no allocation.
char g_log_path[4096];

// write may take fewer bytes than asked, hence the loop; an error or a zero count ends it.
void write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w <= 0) return;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGABRT:
      return "SIGABRT";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    default:
      return "signal";
  }
}

// Async-signal-safe: open, write, close, clock_gettime only.
void on_fatal_signal(int sig) {
  // Empty when install time found no log path or one too long for the buffer; the signal is then
  // only raised again.
  if (g_log_path[0] != '\0') {
    int fd = ::open(g_log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      char buf[160];
      std::size_t n = 0;
      timespec ts{};
      clock_gettime(CLOCK_REALTIME, &ts);
      long long secs = ts.tv_sec < 0 ? 0 : static_cast<long long>(ts.tv_sec);
      char digits[24];
      int d = 0;
      // Formatted by hand because printf is not async-signal-safe. Digits come out lowest first,
      // 120 as 0, 2, 1, and are copied in reverse; a zero still yields one digit.
      do {
        digits[d++] = static_cast<char>('0' + secs % 10);
        secs /= 10;
      } while (secs > 0);
      while (d > 0) buf[n++] = digits[--d];
      const char* parts[] = {" PANIC: fatal signal ", signal_name(sig), "\n"};
      for (const char* part : parts) {
        for (const char* c = part; *c && n < sizeof buf; ++c) buf[n++] = *c;
      }
      write_all(fd, buf, n);
      ::close(fd);
    }
  }
  // With the default action back, raising again ends the process by the same signal, which its
  // parent can see.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// The fatal-signal handler runs on a stack of its own: a stack overflow leaves no room on
// the thread's stack to report it.
struct SignalStack {
  std::unique_ptr<char[]> memory;
  SignalStack() {
    const long min = ::sysconf(_SC_MINSIGSTKSZ);
    // At least 64 KiB: a system minimum of 20000 gives 80000, one of 2048 stays at 65536.
    const std::size_t size =
        std::max<std::size_t>(64 * 1024, min > 0 ? 4 * static_cast<std::size_t>(min) : 0);
    memory = std::make_unique<char[]>(size);
    stack_t st{};
    st.ss_sp = memory.get();
    st.ss_size = size;
    if (::sigaltstack(&st, nullptr) != 0) memory.reset();
  }
  ~SignalStack() {
    if (!memory) return;
    // The stack is switched off before the member's memory is freed, so no signal can land on
    // freed memory.
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
  }
  SignalStack(const SignalStack&) = delete;
  SignalStack& operator=(const SignalStack&) = delete;
};

void on_terminate() {
  std::source_location none = std::source_location::current();
  std::exception_ptr e = std::current_exception();
  if (e) {
    log_panic(e, none);
  } else {
    std::string msg = "std::terminate called without an active exception";
    debug_log("PANIC: " + panic_report(none, &msg));
  }
  std::signal(SIGABRT, SIG_DFL);  // the abort below is already reported
  std::abort();
}

}  // namespace

void install_fatal_signal_stack() {
  thread_local SignalStack stack;
}

void install_panic_hooks() {
  // Outside call_once, since every calling thread needs its own stack.
  install_fatal_signal_stack();
  static std::once_flag once;
  std::call_once(once, [] {
    if (auto p = debug_log_path()) {
      std::string s = p->string();
      if (s.size() < sizeof g_log_path) std::memcpy(g_log_path, s.c_str(), s.size() + 1);
      create_private_dir(p->parent_path());
    }
    std::set_terminate(on_terminate);
    for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) {
      struct sigaction sa {};
      sa.sa_handler = on_fatal_signal;
      sigemptyset(&sa.sa_mask);
      // SA_RESETHAND and SA_NODEFER let the handler's raise take effect at once; SA_ONSTACK
      // selects the alternate stack.
      sa.sa_flags = SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
      sigaction(sig, &sa, nullptr);
    }
  });
}

}  // namespace qd
