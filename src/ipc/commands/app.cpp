// The application-wide commands: each argument struct beside its body.
#include "ipc/bind_all.hpp"
#include "lib/debug_log.hpp"
#include "platform/desktop_services.hpp"
#include "platform/shell.hpp"
#include "store/settings.hpp"
#include "store/setup_store.hpp"

namespace qd::ipc {

namespace {

// Binds the commands that concern the whole application: liveness and version, store health,
// settings, desktop actions and the client's log lines. All are sync, so each body gives its
// result directly, not as a task. Store commands go through inv.conn(), while desktop ones hand
// the application's shell to a platform function; ping, app_version and client_log use neither.
// The bodies hold no state between calls.
constexpr const char* kPingAnswer = "DuriDeda backend alive";

struct OpenExternal {
  std::string url;
  static constexpr auto args() { return std::tuple{arg("url", &OpenExternal::url)}; }
};

struct SetAutostart {
  bool on = false;
  static constexpr auto args() { return std::tuple{arg("on", &SetAutostart::on)}; }
};

struct GetSetting {
  std::string key;
  static constexpr auto args() { return std::tuple{arg("key", &GetSetting::key)}; }
};

struct SetSetting {
  std::string key;
  std::string value;
  static constexpr auto args() {
    return std::tuple{arg("key", &SetSetting::key), arg("value", &SetSetting::value)};
  }
};

struct Notify {
  std::string title;
  std::string body;
  static constexpr auto args() {
    return std::tuple{arg("title", &Notify::title), arg("body", &Notify::body)};
  }
};

struct ClientLog {
  std::string msg;
  static constexpr auto args() { return std::tuple{arg("msg", &ClientLog::msg)}; }
};

}  // namespace

void bind_app_commands(BodyRegistry& r) {
  // Ignores the invocation, so an answer shows that dispatch works and says nothing about the
  // store; db_health is the one that uses the connection.
  r.sync("ping", [](Invocation&) -> Result<std::string> { return std::string(kPingAnswer); });
  r.sync("app_version", [](Invocation&) -> Result<std::string> { return std::string(QD_VERSION); });
  r.sync("db_health", [](Invocation& inv) { return db_health(inv.conn()); });
  r.sync<OpenExternal>("open_external", [](Invocation& inv, const OpenExternal& a) {
    // The shell goes over as a bare pointer from get(), so the callee gains no ownership; the App
    // keeps it.
    return open_external(inv.app->shell.get(), a.url);
  });
  r.sync("autostart_enabled",
         [](Invocation& inv) { return autostart_enabled(inv.app->shell.get()); });
  r.sync<SetAutostart>("set_autostart", [](Invocation& inv, const SetAutostart& a) {
    return set_autostart(inv.app->shell.get(), a.on);
  });
  r.sync<GetSetting>("get_setting", [](Invocation& inv, const GetSetting& a) {
    return read_setting(inv.conn(), a.key);
  });
  r.sync<SetSetting>("set_setting", [](Invocation& inv, const SetSetting& a) {
    // Key and value are both plain strings here: a setting that means a number or a flag travels
    // as its text, in the same form read_setting is asked for by key.
    return write_setting(inv.conn(), a.key, a.value);
  });
  r.sync<Notify>("notify", [](Invocation& inv, const Notify& a) {
    return notify(inv.app->shell.get(), a.title, a.body);
  });
  r.sync<ClientLog>("client_log", [](Invocation&, const ClientLog& a) -> Result<void> {
    // The prefix sets these lines apart from the program's own: a msg of "ready" is logged as
    // "client: ready". The command reports success whatever the text.
    debug_log("client: " + a.msg);
    return {};
  });
}

}  // namespace qd::ipc
