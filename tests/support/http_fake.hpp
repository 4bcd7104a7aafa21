#pragma once
// The HTTP and HTTPS fake of the tests: tests/support/http_fake.py under Debian's python3,
// on 127.0.0.1 and free ports, with a certificate from a test CA made here. Answers come
// from a table of routes the test sets (and may change between requests); every request is
// recorded. Host names reach it through the HTTP client's connect-to hook.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"

namespace qd::test {

class HttpFake {
 public:
  explicit HttpFake(const std::vector<std::string>& names = {"localhost"})
      : ca_(dir_.path(), names) {
    if (!ca_.ok()) return;
    set_routes(nlohmann::json::object());
    server_.emplace(
        std::vector<std::string>{"/usr/bin/python3", QD_SOURCE_DIR "/tests/support/http_fake.py",
                                 dir_.path().string()},
        std::map<std::string, std::string>{}, dir_.path() / "server.log");
    const auto ports = dir_.path() / "ports.json";
    if (!eventually([&] { return std::filesystem::exists(ports) || !server_->running(); })) return;
    if (!std::filesystem::exists(ports)) return;
    auto j = nlohmann::json::parse(read_file(ports));
    http_port_ = j["http"].get<int>();
    https_port_ = j["https"].get<int>();
  }

  bool ok() const { return https_port_ > 0; }
  int http_port() const { return http_port_; }
  int https_port() const { return https_port_; }
  std::string ca_file() const { return ca_.ca_file().string(); }
  const std::filesystem::path& dir() const { return dir_.path(); }

  // Keys "scheme://host/path", "host/path" or "/path", each perhaps led by a method
  // ("PROPFIND /cal/"); see http_fake.py for the fields.
  void set_routes(const nlohmann::json& routes) {
    const auto tmp = dir_.path() / "routes.json.tmp";
    std::ofstream(tmp) << routes.dump();
    std::filesystem::rename(tmp, dir_.path() / "routes.json");
  }

  // The connect-to entries that send `host` on ports 80 and 443 here.
  std::vector<std::string> connect_to(const std::vector<std::string>& hosts) const {
    std::vector<std::string> out;
    for (const auto& h : hosts) {
      out.push_back(h + ":80:127.0.0.1:" + std::to_string(http_port_));
      out.push_back(h + ":443:127.0.0.1:" + std::to_string(https_port_));
    }
    return out;
  }

  // What "echo" routes quoted so far, as written in the answers, oldest first.
  std::vector<std::string> echoes() const {
    std::vector<std::string> out;
    std::ifstream in(dir_.path() / "echoes.jsonl");
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(nlohmann::json::parse(line)["echo"]);
    return out;
  }

  // Every request so far, oldest first.
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(dir_.path() / "requests.jsonl");
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    return out;
  }

 private:
  TempDir dir_;
  TestCa ca_;
  std::optional<ChildProcess> server_;
  int http_port_ = 0;
  int https_port_ = 0;
};

}  // namespace qd::test
