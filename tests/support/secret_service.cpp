#include "support/secret_service.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace qd::test {

namespace {

constexpr const char* kKeyringPassword = "qd-test-keyring";

// fork + exec with the child ended when the test process ends. Between fork and exec only
// async-signal-safe calls are made.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int stdin_fd,
            int keep_fd) {
  std::vector<char*> av, ev;
  for (const auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  for (const auto& e : env) ev.push_back(const_cast<char*>(e.c_str()));
  ev.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (stdin_fd >= 0) ::dup2(stdin_fd, 0);
  const int devnull = ::open("/dev/null", O_RDWR);
  if (stdin_fd < 0) ::dup2(devnull, 0);
  ::dup2(devnull, 1);
  ::dup2(devnull, 2);
  for (int fd = 3; fd < 1024; ++fd) {
    if (fd != keep_fd) ::close(fd);
  }
  ::execve(av[0], av.data(), ev.data());
  ::_exit(127);
}

std::string find_program(const char* name) {
  gchar* path = g_find_program_in_path(name);
  std::string out = path ? path : "";
  g_free(path);
  return out;
}

bool name_has_owner(GDBusConnection* bus, const char* name) {
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "NameHasOwner",
                                            g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"),
                                            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (!r) return false;
  gboolean owned = FALSE;
  g_variant_get(r, "(b)", &owned);
  g_variant_unref(r);
  return owned;
}

class PrivateSecretService {
 public:
  PrivateSecretService() { ok_ = start(); }
  ~PrivateSecretService() {
    for (pid_t pid : {keyring_pid_, bus_pid_}) {
      if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
      }
    }
  }
  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }

 private:
  bool fail(std::string why) {
    why_ = std::move(why);
    return false;
  }

  bool start() {
    const std::string bus_bin = find_program("dbus-daemon");
    const std::string keyring_bin = find_program("gnome-keyring-daemon");
    if (bus_bin.empty()) return fail("dbus-daemon is not installed");
    if (keyring_bin.empty()) return fail("gnome-keyring-daemon is not installed");

    const auto root = dir_.path();
    for (const char* sub : {"home", "data", "config", "cache", "runtime"}) {
      std::filesystem::create_directories(root / sub);
      std::filesystem::permissions(root / sub, std::filesystem::perms::owner_all);
    }
    std::vector<std::string> env = {
        "HOME=" + (root / "home").string(),
        "XDG_DATA_HOME=" + (root / "data").string(),
        "XDG_CONFIG_HOME=" + (root / "config").string(),
        "XDG_CACHE_HOME=" + (root / "cache").string(),
        "XDG_RUNTIME_DIR=" + (root / "runtime").string(),
        std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
    };

    int addr_pipe[2];
    if (::pipe2(addr_pipe, O_CLOEXEC) != 0) return fail("pipe failed");
    // The write end must survive exec in the child: dup it to a fd without CLOEXEC there.
    const int addr_fd = ::fcntl(addr_pipe[1], F_DUPFD, 100);
    bus_pid_ = spawn({bus_bin, "--session", "--nofork", "--nopidfile",
                      "--print-address=" + std::to_string(addr_fd)},
                     env, -1, addr_fd);
    ::close(addr_fd);
    ::close(addr_pipe[1]);
    std::string address;
    char c;
    while (::read(addr_pipe[0], &c, 1) == 1 && c != '\n') address += c;
    ::close(addr_pipe[0]);
    if (address.empty()) return fail("dbus-daemon did not start");
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + address);

    int pw_pipe[2];
    if (::pipe2(pw_pipe, O_CLOEXEC) != 0) return fail("pipe failed");
    keyring_pid_ = spawn({keyring_bin, "--foreground", "--unlock", "--components=secrets"}, env,
                         pw_pipe[0], -1);
    ::close(pw_pipe[0]);
    const std::string pw = kKeyringPassword;
    if (::write(pw_pipe[1], pw.data(), pw.size()) < 0) return fail("keyring password not sent");
    ::close(pw_pipe[1]);

    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus) {
      std::string why = error ? error->message : "no connection";
      g_clear_error(&error);
      return fail("cannot reach the private bus: " + why);
    }
    // Readiness, not timing: the daemon owns its name once it serves requests.
    bool ready = false;
    for (int i = 0; i < 300 && !ready; ++i) {
      ready = name_has_owner(bus, "org.freedesktop.secrets");
      if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    g_object_unref(bus);
    if (!ready) return fail("gnome-keyring-daemon did not claim org.freedesktop.secrets");
    return true;
  }

  TempDir dir_;
  pid_t bus_pid_ = -1;
  pid_t keyring_pid_ = -1;
  bool ok_ = false;
  std::string why_;
};

// The process's one service; its destructor stops it at exit in a process that returns from
// main.
struct SharedService {
  std::mutex m;
  std::unique_ptr<PrivateSecretService> service;
  bool stopped = false;
};

SharedService& shared_service() {
  static SharedService s;
  return s;
}

}  // namespace

bool secret_service_available(std::string* why) {
  SharedService& s = shared_service();
  std::lock_guard<std::mutex> g(s.m);
  if (s.stopped) {
    if (why) *why = "the private service was stopped";
    return false;
  }
  if (!s.service) s.service = std::make_unique<PrivateSecretService>();
  if (!s.service->ok() && why) *why = s.service->why();
  return s.service->ok();
}

void stop_secret_service() {
  SharedService& s = shared_service();
  std::lock_guard<std::mutex> g(s.m);
  s.service.reset();
  s.stopped = true;
}

}  // namespace qd::test
