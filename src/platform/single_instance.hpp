#pragma once
// One running copy per data folder: a lock file held with flock, and a Unix socket beside it
// in the data folder (an abstract socket when that path is too long for a socket address).
// A second launch sends its arguments and working folder to the running copy.
#include <glib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"

namespace qd {

inline constexpr const char* kInstanceLockName = "quordesk.lock";
inline constexpr const char* kInstanceSocketName = "quordesk.sock";

struct Handoff {
  std::vector<std::string> args;
  std::string cwd;
};

std::string encode_handoff(const Handoff& h);
std::optional<Handoff> decode_handoff(std::string_view text);

// Held by the running copy: the lock and the listening socket, released on destruction.
class InstanceServer {
 public:
  using Callback = std::function<void(Handoff)>;
  // `listen_fd` may be -1 (no hand-off); `socket_path` is empty for an abstract socket.
  InstanceServer(int lock_fd, int listen_fd, std::filesystem::path socket_path);
  ~InstanceServer();
  InstanceServer(const InstanceServer&) = delete;
  InstanceServer& operator=(const InstanceServer&) = delete;

  // Delivers each hand-off on the given main context (accepting only peers of our own user).
  void attach(GMainContext* ctx, Callback cb);

  struct Conn;
  void deliver_handoff(Handoff h);

 private:
  static gboolean on_listen(gint fd, GIOCondition cond, gpointer self);
  int lock_fd_;
  int listen_fd_;
  std::filesystem::path socket_path_;
  Callback cb_;
  GSource* source_ = nullptr;
  GMainContext* ctx_ = nullptr;
};

struct InstanceClaim {
  std::unique_ptr<InstanceServer> server;  // set when this process is the running copy
  bool delivered = false;                  // second launch: the running copy took the hand-off
  // Running copy without a hand-off socket: why. The lock is held all the same.
  std::optional<std::string> handoff_error;
};

// Takes the lock, or hands `mine` to the copy that holds it. A copy that holds the lock but
// does not take the hand-off (it is quitting) is waited for, up to a bound, and the lock taken
// once it lets go; `delivered` false with no server means it never answered.
Result<InstanceClaim> claim_single_instance(const std::filesystem::path& dir, const Handoff& mine);

// The arguments and working folder of this process.
Handoff current_handoff(int argc, char** argv);

}  // namespace qd
