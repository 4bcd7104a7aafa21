#pragma once
// The maker's two services and app server for the tests: tests/support/quor_fake.py behind
// the HTTP fake, at https://engine.test, https://agents.test and https://app.test (reached
// through the connect-to hook, certificates from the fake's test CA; the app server may take
// another name, such as the program's built-in one). The services' state
// (users, sessions, tables) is a JSON file the test seeds and reads; per-test answers are
// routes that win over the services ("GET agents.test/rest/v1/leads", ...).
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "support/http_fake.hpp"

namespace qd::test {

class QuorFake {
 public:
  static constexpr const char* kEngineHost = "engine.test";
  static constexpr const char* kAgentsHost = "agents.test";
  static constexpr const char* kAppHost = "app.test";
  static constexpr const char* kEngineKey = "anon-engine-key";
  static constexpr const char* kAgentsKey = "anon-agents-key";
  static constexpr const char* kPassword = "s3cret-pass";

  explicit QuorFake(std::string app_host = kAppHost)
      : app_host_(std::move(app_host)), http_({kEngineHost, kAgentsHost, app_host_}) {
    if (!http_.ok()) return;
    nlohmann::json s;
    s["hosts"][kEngineHost] = service(kEngineKey, "me@desk.example", "u-engine-1");
    s["hosts"][kEngineHost]["tables"]["profiles"] = {{{"id", "u-engine-1"}, {"org_id", "org-1"}}};
    s["hosts"][kAgentsHost] = service(kAgentsKey, "me@desk.example", "u-agents-1");
    s["app"] = {{"host", app_host_}, {"auth_host", kAgentsHost}};
    set_state(s);
    routes_ = {{"*", {{"service", "quor"}}}};
    http_.set_routes(routes_);
  }

  bool ok() const { return http_.ok(); }
  HttpFake& http() { return http_; }
  std::string ca_file() const { return http_.ca_file(); }
  std::vector<std::string> connect_to() const {
    return http_.connect_to({kEngineHost, kAgentsHost, app_host_});
  }
  std::string connect_to_env() const {
    std::string all;
    for (const auto& e : connect_to()) all += (all.empty() ? "" : ",") + e;
    return all;
  }
  static std::string url(const char* host) { return std::string("https://") + host; }

  nlohmann::json state() const {
    StateLock lock(http_.dir());
    return read_state();
  }
  void set_state(const nlohmann::json& s) {
    StateLock lock(http_.dir());
    write_state(s);
  }
  // Changes the state in one step the fake's requests cannot interleave with: f(json& state).
  template <class F>
  void edit_state(F f) {
    StateLock lock(http_.dir());
    auto s = read_state();
    f(s);
    write_state(s);
  }
  // Changes one service's state: f(json& service).
  template <class F>
  void edit_service(const char* host, F f) {
    edit_state([&](nlohmann::json& s) { f(s["hosts"][host]); });
  }
  void set_table(const char* host, const std::string& table, const nlohmann::json& rows) {
    edit_service(host, [&](nlohmann::json& svc) { svc["tables"][table] = rows; });
  }
  nlohmann::json table(const char* host, const std::string& table) const {
    auto s = state();
    const auto& t = s["hosts"][host]["tables"];
    return t.contains(table) ? t[table] : nlohmann::json::array();
  }

  // A per-test answer: "METHOD host/path" (or any key http_fake.py takes) → route.
  void answer(const std::string& key, const nlohmann::json& route) {
    routes_[key] = route;
    http_.set_routes(routes_);
  }
  void clear_answers() {
    routes_ = {{"*", {{"service", "quor"}}}};
    http_.set_routes(routes_);
  }

  // Requests of one method to one path (any host when host is empty), oldest first.
  std::vector<nlohmann::json> requests(const std::string& method, const std::string& path,
                                       const std::string& host = "") const {
    std::vector<nlohmann::json> out;
    for (auto& r : http_.requests())
      if (r["method"] == method && r["path"] == path && (host.empty() || r["host"] == host))
        out.push_back(r);
    return out;
  }
  std::size_t request_count() const { return http_.requests().size(); }
  // What "echo" answers quoted, as written (http_fake.py).
  std::vector<std::string> echoes() const { return http_.echoes(); }

 private:
  // The fake reads and writes the whole state on every request under this lock
  // (quor_fake.py); a test's read-change-write takes it too, or one change is lost.
  class StateLock {
   public:
    explicit StateLock(const std::filesystem::path& dir)
        : fd_(::open((dir / "quor_state.json.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
      if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;
    ~StateLock() {
      if (fd_ >= 0) ::close(fd_);
    }

   private:
    int fd_;
  };
  nlohmann::json read_state() const {
    std::ifstream in(http_.dir() / "quor_state.json");
    return nlohmann::json::parse(in);
  }
  void write_state(const nlohmann::json& s) {
    const auto tmp = http_.dir() / "quor_state.json.tmp";
    std::ofstream(tmp) << s.dump();
    std::filesystem::rename(tmp, http_.dir() / "quor_state.json");
  }
  static nlohmann::json service(const char* key, const char* email, const char* user_id) {
    return {{"anon_key", key},
            {"users", {{{"email", email}, {"password", kPassword}, {"id", user_id}}}},
            {"tables", nlohmann::json::object()}};
  }

  std::string app_host_;
  HttpFake http_;
  nlohmann::json routes_ = nlohmann::json::object();
};

}  // namespace qd::test
