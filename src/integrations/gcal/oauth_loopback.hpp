#pragma once
// The HTTP listener on 127.0.0.1 that receives the browser's redirect after Google's consent
// page. It blocks, so it runs on the blocking pool.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace qd::gcal {

inline constexpr const char* kSignInTimedOut = "sign-in timed out — please try again";

// A listening TCP socket on 127.0.0.1 at a port the system chose; closed with the object.
class LoopbackListener {
 public:
  // Failure: "couldn't open a local port for sign-in: {error}".
  static Result<LoopbackListener> open();
  LoopbackListener(LoopbackListener&& o) noexcept;
  LoopbackListener& operator=(LoopbackListener&&) = delete;
  LoopbackListener(const LoopbackListener&) = delete;
  ~LoopbackListener();

  std::uint16_t port() const { return port_; }
  int fd() const { return fd_; }

 private:
  LoopbackListener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

struct LoopbackLimits {
  // How long the whole sign-in may wait for the browser.
  std::chrono::milliseconds wait = std::chrono::minutes(5);
  // The most of one request head that is read.
  std::size_t max_head = 8192;
};

// The three parameters of a redirect's request target, each the first of its name.
struct RedirectParams {
  std::optional<std::string> state;
  std::optional<std::string> code;
  std::optional<std::string> error;
};

// The parameters of the first line of a request head ("GET /?code=…&state=… HTTP/1.1").
RedirectParams redirect_params(std::string_view head);

// Serves the browser until a request carries the run's "state" (any other, such as a
// favicon request, is answered 404, and one with another state or none 400, and listening
// goes on), answers it with the result page and returns the authorization code, or the
// calendar error that ends the sign-in: "Google returned an error: {error}" with the error
// as plain printable ASCII cut after 64 characters, or "no authorization code in the
// redirect". Idle connections do not hold up others; after `limits.wait` the sign-in has
// timed out.
Result<std::string> oauth_loopback_listener(LoopbackListener listener, std::string expected_state,
                                            LoopbackLimits limits = {});

}  // namespace qd::gcal
