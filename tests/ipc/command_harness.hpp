#pragma once
// Runs commands by name with JSON arguments through the dispatcher, against a real store in
// a temporary data folder and a chosen credential store.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "ipc/dispatcher.hpp"
#include "platform/app.hpp"
#include "platform/credentials.hpp"
#include "store/setup_store.hpp"
#include "support/temp_dir.hpp"

namespace qd::test {

// The result of one command as the page sees it: a value or the error text.
struct Answer {
  bool ok = false;
  OJson value;
  std::string error;
};

// One command through a dispatcher, waiting for the answer when the body runs later (on
// the run-time or blocking threads).
inline Answer await_command(ipc::Dispatcher& d, const std::string& name,
                            const nlohmann::json& args) {
  auto promise = std::make_shared<std::promise<ipc::Answer>>();
  auto fut = promise->get_future();
  EXPECT_TRUE(d.invoke_handler(name, args, [promise](ipc::Answer a) { promise->set_value(a); }));
  auto a = fut.get();
  return {a.ok, a.value, a.error};
}

class CommandHarness {
 public:
  explicit CommandHarness(std::shared_ptr<CredentialStore> creds)
      : appdata_("APPDATA", dir_.path().c_str()) {
    auto db = setup_store();
    EXPECT_TRUE(db) << (db ? "" : app_error_display(db.error()));
    if (db) app_.manage(*db);
    app_.data_dir = dir_.path() / kAppIdentifierDir;
    app_.credentials = std::move(creds);
    dispatcher_ = std::make_unique<ipc::Dispatcher>(app_);
  }

  // Through the dispatcher, as the page calls it: JSON text, parsed.
  Answer call(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    std::optional<ipc::Answer> got;
    const bool handled = dispatcher_->invoke_handler(name, nlohmann::json::parse(args.dump()),
                                                     [&](ipc::Answer a) { got = std::move(a); });
    EXPECT_TRUE(handled) << name;
    EXPECT_TRUE(got.has_value()) << name << " answered nothing at once";
    if (!handled || !got) return {false, nullptr, "no answer"};
    return {got->ok, got->value, got->error};
  }

  // The value of a command that must succeed.
  OJson ok(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    Answer a = call(name, args);
    EXPECT_TRUE(a.ok) << name << ": " << a.error;
    return a.value;
  }

  sql::Connection& conn() {
    guard_.emplace(std::move(*app_.db()->lock()));
    return guard_->conn();
  }
  void release() { guard_.reset(); }

  App& app() { return app_; }
  std::filesystem::path data_dir() const { return dir_.path() / kAppIdentifierDir; }

  // Every byte of the store files and the debug log, for looking for secrets.
  std::string files_on_disk() const {
    std::string all;
    for (const char* name :
         {"durideda.db", "durideda.db-wal", "durideda.db-shm", "durideda-debug.log"}) {
      std::ifstream in(data_dir() / name, std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      all += ss.str();
    }
    return all;
  }

 private:
  static constexpr const char* kAppIdentifierDir = "com.quordesk.app";

  TempDir dir_;
  ScopedEnv appdata_;
  App app_;
  std::unique_ptr<ipc::Dispatcher> dispatcher_;
  std::optional<DbGuard> guard_;
};

}  // namespace qd::test
