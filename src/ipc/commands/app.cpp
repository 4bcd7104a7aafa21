// The application-wide commands: each argument struct beside its body.
#include "ipc/bind_all.hpp"
#include "lib/debug_log.hpp"
#include "platform/desktop_services.hpp"
#include "platform/shell.hpp"
#include "store/settings.hpp"
#include "store/setup_store.hpp"

namespace qd::ipc {

namespace {

constexpr const char* kPingAnswer = "DuriDeda backend alive";

Result<OJson> null_or(Result<void> r) {
  if (!r) return std::move(r).error();
  return OJson(nullptr);
}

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
  r.sync("ping", [](Invocation&) -> Result<OJson> { return OJson(kPingAnswer); });
  r.sync("app_version", [](Invocation&) -> Result<OJson> { return OJson(QD_VERSION); });
  r.sync("db_health", [](Invocation& inv) { return db_health(inv.conn()); });
  r.sync<OpenExternal>("open_external", [](Invocation& inv, const OpenExternal& a) {
    return null_or(open_external(inv.app->shell.get(), a.url));
  });
  r.sync("autostart_enabled",
         [](Invocation& inv) { return autostart_enabled(inv.app->shell.get()); });
  r.sync<SetAutostart>("set_autostart", [](Invocation& inv, const SetAutostart& a) {
    return null_or(set_autostart(inv.app->shell.get(), a.on));
  });
  r.sync<GetSetting>("get_setting", [](Invocation& inv, const GetSetting& a) -> Result<OJson> {
    QD_TRY_ASSIGN(auto v, read_setting(inv.conn(), a.key));
    return v ? OJson(*v) : OJson(nullptr);
  });
  r.sync<SetSetting>("set_setting", [](Invocation& inv, const SetSetting& a) {
    return null_or(write_setting(inv.conn(), a.key, a.value));
  });
  r.sync<Notify>("notify", [](Invocation& inv, const Notify& a) {
    return null_or(notify(inv.app->shell.get(), a.title, a.body));
  });
  r.sync<ClientLog>("client_log", [](Invocation&, const ClientLog& a) -> Result<void> {
    debug_log("client: " + a.msg);
    return {};
  });
}

}  // namespace qd::ipc
