#include "integrations/gcal/oauth_loopback.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>
#include <vector>

#include "net/url_form.hpp"

namespace qd::gcal {

namespace {

using Clock = std::chrono::steady_clock;

// Browsers open spare connections that may never send anything; beyond this many open at
// once the oldest is dropped.
constexpr std::size_t kMaxClients = 16;

std::string errno_text(int err) {
  return std::generic_category().message(err);
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_;
};

struct Client {
  Fd fd;
  std::string head;
  bool ended = false;   // the peer closed its side
  bool broken = false;  // a receive failed: dropped without an answer
};

bool head_complete(const std::string& head, std::size_t max_head) {
  return head.size() >= max_head || head.find("\r\n\r\n") != std::string::npos ||
         head.find("\n\n") != std::string::npos;
}

// Reads what is there; true once the head is complete or the connection is done with.
bool read_some(Client& c, std::size_t max_head) {
  char buf[4096];
  while (c.head.size() < max_head) {
    const std::size_t room = std::min(sizeof buf, max_head - c.head.size());
    const ssize_t n = ::recv(c.fd.get(), buf, room, 0);
    if (n > 0) {
      c.head.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) {
      c.ended = true;
      return true;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
    c.broken = true;
    return true;
  }
  return head_complete(c.head, max_head);
}

void send_all(int fd, const std::string& data) {
  // Blocking from here, bounded so a peer that reads nothing cannot hold the sign-in.
  const int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  std::size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a write failure is ignored
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
}

std::string response(std::string_view status, std::string_view type, const std::string& body) {
  return "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: " + std::string(type) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
         body;
}

std::string result_page(bool connected) {
  const std::string title = connected ? "DuriDeda is connected ✓" : "Sign-in didn't complete";
  const std::string text = connected ? "You can close this tab and return to DuriDeda."
                                     : "Return to DuriDeda and try again.";
  return "<html><body style='font-family:system-ui,sans-serif;padding:48px;color:#16161A'>"
         "<h2 style='color:#5B7A3F'>" +
         title + "</h2><p>" + text + "</p></body></html>";
}

// Google's error codes are short ASCII words ("access_denied"); anything else in the
// parameter came from elsewhere and is shown as plain text: printable ASCII without markup,
// cut after 64 characters.
std::string shown_google_error(std::string_view error) {
  constexpr std::size_t kMaxShown = 64;
  std::string out;
  for (const char ch : error) {
    if (ch < 0x20 || ch > 0x7E || ch == '<' || ch == '>') continue;
    if (out.size() == kMaxShown) return out + "…";
    out += ch;
  }
  return out;
}

// Compared in full whatever the first difference, so the time taken tells nothing.
bool same_state(const std::string& given, const std::string& expected) {
  if (given.size() != expected.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < given.size(); ++i)
    diff |= static_cast<unsigned char>(given[i] ^ expected[i]);
  return diff == 0;
}

// The outcome of the redirect that carries the right state.
Result<std::string> decide(const RedirectParams& p) {
  if (p.error)
    return AppError::calendar("Google returned an error: " + shown_google_error(*p.error));
  if (!p.code) return AppError::calendar("no authorization code in the redirect");
  return *p.code;
}

// Answers one request; the outcome when it was the redirect, none to listen on. A request
// without the run's state (any local program can reach the port) is answered and changes
// nothing: the sign-in waits on for the browser.
std::optional<Result<std::string>> serve(Client& c, const std::string& expected_state,
                                         std::size_t max_head) {
  if (c.broken || c.head.empty()) return std::nullopt;
  if (c.head.find('\n') == std::string::npos && c.head.size() >= max_head) {
    send_all(c.fd.get(), response("414 URI Too Long", "text/plain; charset=utf-8", "Too long"));
    return std::nullopt;
  }
  const RedirectParams p = redirect_params(c.head);
  if (!p.state && !p.code && !p.error) {
    send_all(c.fd.get(), response("404 Not Found", "text/plain; charset=utf-8", "Not found"));
    return std::nullopt;
  }
  if (!p.state || !same_state(*p.state, expected_state)) {
    send_all(c.fd.get(),
             response("400 Bad Request", "text/plain; charset=utf-8", "Not this sign-in"));
    return std::nullopt;
  }
  auto outcome = decide(p);
  send_all(c.fd.get(), response("200 OK", "text/html; charset=utf-8", result_page(outcome.ok())));
  return outcome;
}

}  // namespace

Result<LoopbackListener> LoopbackListener::open() {
  const auto fail = [](int err) {
    return AppError::calendar("couldn't open a local port for sign-in: " + errno_text(err));
  };
  const int raw = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (raw < 0) return fail(errno);
  Fd fd(raw);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail(errno);
  if (::listen(fd.get(), 8) != 0) return fail(errno);
  socklen_t len = sizeof addr;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return AppError::calendar(errno_text(errno));
  return LoopbackListener(fd.release(), ntohs(addr.sin_port));
}

LoopbackListener::LoopbackListener(LoopbackListener&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), port_(o.port_) {}

LoopbackListener::~LoopbackListener() {
  if (fd_ >= 0) ::close(fd_);
}

RedirectParams redirect_params(std::string_view head) {
  RedirectParams p;
  std::string_view line = head.substr(0, head.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // The request target is the second piece between blanks.
  std::vector<std::string_view> pieces;
  for (std::size_t i = 0; i < line.size();) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) pieces.push_back(line.substr(start, i - start));
  }
  if (pieces.size() < 2) return p;
  std::string_view target = pieces[1];
  target = target.substr(0, target.find('#'));
  const auto q = target.find('?');
  if (q == std::string_view::npos) return p;
  for (auto& [name, value] : net::form_decode(target.substr(q + 1))) {
    std::optional<std::string>* slot = name == "state"   ? &p.state
                                       : name == "code"  ? &p.code
                                       : name == "error" ? &p.error
                                                         : nullptr;
    if (slot && !*slot) *slot = std::move(value);
  }
  return p;
}

Result<std::string> oauth_loopback_listener(LoopbackListener listener, std::string expected_state,
                                            LoopbackLimits limits) {
  const auto deadline = Clock::now() + limits.wait;
  std::vector<Client> clients;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return AppError::calendar(kSignInTimedOut);
    std::vector<pollfd> fds;
    fds.push_back({listener.fd(), POLLIN, 0});
    for (const auto& c : clients) fds.push_back({c.fd.get(), POLLIN, 0});
    const int ready = ::poll(fds.data(), fds.size(),
                             static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return AppError::calendar(errno_text(errno));
    }
    for (std::size_t i = clients.size(); i-- > 0;) {
      if (fds[i + 1].revents == 0) continue;
      if (!read_some(clients[i], limits.max_head)) continue;
      auto outcome = serve(clients[i], expected_state, limits.max_head);
      clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
      if (outcome) return std::move(*outcome);
    }
    if (fds[0].revents & POLLIN) {
      for (;;) {
        const int c = ::accept4(listener.fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (c < 0) {
          if (errno == EINTR || errno == ECONNABORTED) continue;
          if (errno == EAGAIN || errno == EWOULDBLOCK) break;
          return AppError::calendar(errno_text(errno));
        }
        if (clients.size() >= kMaxClients) clients.erase(clients.begin());
        clients.push_back(Client{Fd(c), {}, false, false});
      }
    }
  }
}

}  // namespace qd::gcal
