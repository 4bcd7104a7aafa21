#pragma once
// Unexpected failures ("panics"): an exception type carrying its source location, the
// report written to the debug log, and the process-wide hooks for terminate and fatal signals.
#include <exception>
#include <source_location>
#include <stdexcept>
#include <string>

namespace qd {

class Panic : public std::runtime_error {
 public:
  Panic(std::string message, std::source_location loc)
      : std::runtime_error(std::move(message)), loc_(loc) {}
  const std::source_location& where() const { return loc_; }

 private:
  std::source_location loc_;
};

// Ends the current task (or the process, on the main thread) with a logged panic.
[[noreturn]] void panic(std::string message,
                        std::source_location loc = std::source_location::current());

// "panicked at {file}:{line}:{column}:" and, when there is a text message, "\n{message}".
std::string panic_report(const std::source_location& loc, const std::string* message);

// The report for a caught exception; `fallback` locates exceptions that carry no location.
std::string panic_report_for(std::exception_ptr e, const std::source_location& fallback);

// Writes "PANIC: {report}" to the debug log.
void log_panic(std::exception_ptr e, const std::source_location& fallback);

// std::terminate and SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL write one "PANIC: " line before
// the process ends. Idempotent.
void install_panic_hooks();

// Gives the calling thread the stack the fatal-signal handler runs on (a stack overflow
// leaves none); install_panic_hooks does it for its own thread. Idempotent per thread.
void install_fatal_signal_stack();

}  // namespace qd
