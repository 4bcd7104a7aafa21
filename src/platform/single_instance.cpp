#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string_view>
#include <thread>

#include "lib/json_depth.hpp"
#include "lib/paths.hpp"
#include "lib/siphash.hpp"

namespace qd {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxHandoffBytes = 64 * 1024;
// The running copy's answer once it has taken a hand-off.
constexpr std::string_view kHandoffTaken = "taken\n";
// How long a later launch waits for a copy that holds the lock but does not take the
// hand-off (one that is quitting lets go of the lock within this).
constexpr auto kClaimPatience = std::chrono::seconds(15);

std::string errno_text(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// Where the running copy listens: the socket file in the data folder, or, when that path
// does not fit a socket address, an abstract socket named after the user and the folder.
// Both ends check the peer's user, since an abstract name is not guarded by file modes.
struct SocketAddress {
  sockaddr_un addr{};
  socklen_t len = 0;
  bool is_file = false;
};

SocketAddress socket_address(const fs::path& dir) {
  SocketAddress a;
  a.addr.sun_family = AF_UNIX;
  const std::string file = (dir / kInstanceSocketName).string();
  if (file.size() < sizeof a.addr.sun_path) {
    std::memcpy(a.addr.sun_path, file.c_str(), file.size() + 1);
    a.len = sizeof a.addr;
    a.is_file = true;
    return a;
  }
  char name[96];
  const int n =
      std::snprintf(name, sizeof name, "quordesk-%u-%016llx", static_cast<unsigned>(::getuid()),
                    static_cast<unsigned long long>(siphash13(dir.string())));
  a.addr.sun_path[0] = '\0';
  std::memcpy(a.addr.sun_path + 1, name, static_cast<std::size_t>(n));
  a.len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<std::size_t>(n));
  return a;
}

bool peer_is_this_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

bool send_all(int fd, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

// One try at handing `message` to the running copy: true only when it answered that it took
// it. A copy on its way out may still hold the lock and even accept the connection, then end
// without reading; the caller then tries the lock again instead of leaving with nothing shown.
bool deliver_once(const fs::path& dir, const std::string& message) {
  const SocketAddress addr = socket_address(dir);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  timeval limit{5, 0};  // a running copy that stopped answering does not hold us up
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr.addr), addr.len) != 0 ||
      !peer_is_this_user(fd)) {
    ::close(fd);
    return false;
  }
  bool ok = send_all(fd, message);
  ::shutdown(fd, SHUT_WR);
  std::string answer;
  char buf[16];
  for (ssize_t n; ok && (n = ::recv(fd, buf, sizeof buf, 0)) > 0 && answer.size() < 64;)
    answer.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return ok && answer.rfind(kHandoffTaken, 0) == 0;
}

}  // namespace

std::string encode_handoff(const Handoff& h) {
  nlohmann::json j = {{"args", h.args}, {"cwd", h.cwd}};
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<Handoff> decode_handoff(std::string_view text) {
  auto parsed = parse_json_bounded(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& j = *parsed;
  auto args = j.find("args");
  auto cwd = j.find("cwd");
  if (args == j.end() || !args->is_array() || cwd == j.end() || !cwd->is_string())
    return std::nullopt;
  Handoff h;
  for (const auto& a : *args) {
    if (!a.is_string()) return std::nullopt;
    h.args.push_back(a.get<std::string>());
  }
  h.cwd = cwd->get<std::string>();
  return h;
}

Handoff current_handoff(int argc, char** argv) {
  Handoff h;
  for (int i = 0; i < argc; ++i) h.args.emplace_back(argv[i]);
  std::error_code ec;
  h.cwd = fs::current_path(ec).string();
  return h;
}

Result<InstanceClaim> claim_single_instance(const fs::path& dir, const Handoff& mine) {
  if (!create_private_dir(dir)) return AppError::other("could not create " + dir.string());
  const fs::path lock_path = dir / kInstanceLockName;

  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) return AppError::other(errno_text("could not open the instance lock"));
  const std::string handoff = encode_handoff(mine);
  const auto give_up = std::chrono::steady_clock::now() + kClaimPatience;
  while (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      const int err = errno;
      ::close(lock_fd);
      errno = err;
      return AppError::other(errno_text("could not lock the instance lock"));
    }
    const bool taken = deliver_once(dir, handoff);
    if (taken || std::chrono::steady_clock::now() > give_up) {
      ::close(lock_fd);
      InstanceClaim claim;
      claim.delivered = taken;
      return claim;
    }
    // The copy holding the lock is starting (no socket yet) or ending: ask again shortly.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  // From here on the lock is ours and stays ours: it alone keeps a second copy off the store.
  // Without the socket, later launches find the lock held and leave without a hand-off.
  InstanceClaim claim;
  const SocketAddress addr = socket_address(dir);
  const fs::path socket_file = addr.is_file ? dir / kInstanceSocketName : fs::path();
  if (addr.is_file) ::unlink(socket_file.c_str());  // left over from a copy that crashed
  int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd < 0) {
    claim.handoff_error = errno_text("could not create the instance socket");
  } else {
    mode_t old = ::umask(0077);
    int rc = ::bind(listen_fd, reinterpret_cast<const sockaddr*>(&addr.addr), addr.len);
    ::umask(old);
    if (rc != 0 || ::listen(listen_fd, 8) != 0) {
      claim.handoff_error = errno_text("could not listen on the instance socket");
      ::close(listen_fd);
      listen_fd = -1;
    }
  }
  claim.server = std::make_unique<InstanceServer>(lock_fd, listen_fd, socket_file);
  return claim;
}

// One accepted connection, read without blocking until the peer closes its end.
struct InstanceServer::Conn {
  InstanceServer* server;
  int fd;
  std::string data;
};

namespace {

gboolean on_conn(gint fd, GIOCondition, gpointer p) {
  auto* c = static_cast<InstanceServer::Conn*>(p);
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      c->data.append(buf, static_cast<std::size_t>(n));
      if (c->data.size() > kMaxHandoffBytes) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
    break;  // end of the message, or an error
  }
  std::unique_ptr<InstanceServer::Conn> owned(c);
  if (owned->data.size() <= kMaxHandoffBytes) {
    if (auto h = decode_handoff(owned->data)) {
      owned->server->deliver_handoff(std::move(*h));
      // Only now may the later launch leave: its request has been acted on.
      ::send(fd, kHandoffTaken.data(), kHandoffTaken.size(), MSG_NOSIGNAL);
    }
  }
  ::close(fd);
  return G_SOURCE_REMOVE;
}

}  // namespace

InstanceServer::InstanceServer(int lock_fd, int listen_fd, fs::path socket_path)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {}

InstanceServer::~InstanceServer() {
  if (source_) {
    g_source_destroy(source_);
    g_source_unref(source_);
  }
  if (!socket_path_.empty()) ::unlink(socket_path_.c_str());
  if (listen_fd_ >= 0) ::close(listen_fd_);
  ::close(lock_fd_);
}

void InstanceServer::deliver_handoff(Handoff h) {
  if (cb_) cb_(std::move(h));
}

void InstanceServer::attach(GMainContext* ctx, Callback cb) {
  cb_ = std::move(cb);
  ctx_ = ctx;
  if (listen_fd_ < 0) return;  // no hand-off socket: the lock alone holds
  source_ = g_unix_fd_source_new(listen_fd_, G_IO_IN);
  g_source_set_callback(source_, G_SOURCE_FUNC(&InstanceServer::on_listen), this, nullptr);
  g_source_attach(source_, ctx);
}

gboolean InstanceServer::on_listen(gint fd, GIOCondition, gpointer p) {
  auto* self = static_cast<InstanceServer*>(p);
  for (;;) {
    int c = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (c < 0) break;
    if (!peer_is_this_user(c)) {
      ::close(c);
      continue;
    }
    auto* conn = new Conn{self, c, {}};
    GSource* s = g_unix_fd_source_new(c, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
    g_source_set_callback(s, G_SOURCE_FUNC(&on_conn), conn, nullptr);
    g_source_attach(s, self->ctx_);
    g_source_unref(s);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace qd
