#pragma once
// Joplin's Web Clipper service as a local fake: tests/support/joplin_fake.py under Debian's
// python3 on 127.0.0.1, holding notebooks and notes, checking the token, and misbehaving on
// request (see the script for the switches). Every request is recorded. It can be stopped
// and started again on the same port, as a user closes and reopens Joplin.
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/child_process.hpp"
#include "support/temp_dir.hpp"

namespace qd::test {

class JoplinFake {
 public:
  explicit JoplinFake(std::string token = "joplin-token-5b1f") {
    set_state({{"token", std::move(token)},
               {"folders", nlohmann::json::array()},
               {"notes", nlohmann::json::array()}});
    set_switches(nlohmann::json::object());
    start();
  }

  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

  // Starts the service (again, on the port it had, once it has one).
  bool start() {
    std::filesystem::remove(dir_.path() / "port.json");
    server_.reset();
    server_.emplace(
        std::vector<std::string>{"/usr/bin/python3", QD_SOURCE_DIR "/tests/support/joplin_fake.py",
                                 dir_.path().string(), std::to_string(port_)},
        std::map<std::string, std::string>{}, dir_.path() / "server.log");
    const auto file = dir_.path() / "port.json";
    if (!eventually([&] { return std::filesystem::exists(file) || !server_->running(); }))
      return false;
    if (!std::filesystem::exists(file)) return false;
    port_ = nlohmann::json::parse(read_file(file))["port"].get<int>();
    return true;
  }
  // Closes it, as quitting Joplin does: the port then refuses connections.
  void stop() { server_.reset(); }

  // {"token", "folders", "notes"}: written whole; the service reads it afresh.
  void set_state(const nlohmann::json& state) { write_atomically("state.json", state); }
  nlohmann::json state() const {
    return nlohmann::json::parse(read_file(dir_.path() / "state.json"));
  }
  void set_switches(const nlohmann::json& switches) { write_atomically("switches.json", switches); }

  // Every request so far, oldest first; `clear_requests` starts the record afresh.
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(dir_.path() / "requests.jsonl");
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    return out;
  }
  void clear_requests() { std::filesystem::remove(dir_.path() / "requests.jsonl"); }

  // The entry that sends the default port 41184 here (QD_CONNECT_TO for qd-invoke).
  std::string default_port_here() const {
    return "127.0.0.1:41184:127.0.0.1:" + std::to_string(port_);
  }

 private:
  void write_atomically(const std::string& name, const nlohmann::json& j) {
    const auto tmp = dir_.path() / (name + ".tmp");
    std::ofstream(tmp) << j.dump();
    std::filesystem::rename(tmp, dir_.path() / name);
  }

  TempDir dir_;
  std::optional<ChildProcess> server_;
  int port_ = 0;
};

}  // namespace qd::test
