/*
 * Builds an App over a store opened in a temporary folder, collects the synchronous command bodies
 * that the two bind functions register, and runs them by name. A call turns its JSON arguments
 * into typed ones, takes a store guard for the commands in a fixed set, runs the body and returns
 * a value or an error text. A test can also hold the store guard itself through conn(), and should
 * give it back with release() before it runs a store command.
 */
#pragma once
// Runs commands of the account and link areas by name with JSON arguments against a real
// store in a temporary data folder and a chosen credential store.
#include <gtest/gtest.h>

#include <any>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

#include "commands/app.hpp"
#include "commands/bind_all.hpp"
#include "commands/record_codecs.hpp"
#include "shell/credentials.hpp"
#include "store/setup_store.hpp"
#include "support/temp_dir.hpp"

namespace qd::test {

// The result of one command as the page sees it: a value or the error text.
struct Answer {
  // On failure value is null and error holds the text; on success error is empty.
  bool ok = false;
  OJson value;
  std::string error;
};

class CommandHarness {
 public:
  explicit CommandHarness(std::shared_ptr<CredentialStore> creds)
      : appdata_("APPDATA", dir_.path().c_str()) {
    auto db = setup_store();
    // ASSERT macros cannot be used in a constructor, so a failed setup is only recorded and
    // construction goes on without a managed store.
    EXPECT_TRUE(db) << (db ? "" : app_error_display(db.error()));
    if (db) app_.manage(*db);
    app_.data_dir = dir_.path() / kAppIdentifierDir;
    app_.credentials = std::move(creds);
    // Capture may be a local because it writes through a reference into bodies_, which outlives
    // it.
    Capture capture(bodies_);
    ipc::bind_account_commands(capture);
    ipc::bind_link_commands(capture);
  }

  Answer call(const std::string& name, const nlohmann::json& given = nlohmann::json::object()) {
    // As the page sends it: JSON text, parsed.
    const nlohmann::json args = nlohmann::json::parse(given.dump());
    ipc::Invocation inv;
    inv.name = name;
    inv.app = &app_;
    if (auto decoded = decode(name, args, inv.args); !decoded) {
      return {false, nullptr, app_error_display(decoded.error())};
    }
    // Commands outside this set run with inv.guard empty, so a new body that needs the guard must
    // be named here.
    static const std::set<std::string> kUsesStore = {
        "list_accounts",   "add_account",    "delete_account",   "get_account",    "update_account",
        "list_signatures", "save_signature", "delete_signature", "gcal_disconnect"};
    if (kUsesStore.count(name)) {
      auto g = app_.db()->lock();
      if (!g) return {false, nullptr, app_error_display(g.error())};
      inv.guard.emplace(std::move(*g));
    }
    auto it = bodies_.find(name);
    EXPECT_NE(it, bodies_.end()) << name;
    // EXPECT_NE does not stop the call, so this return keeps the end iterator from being
    // dereferenced.
    if (it == bodies_.end()) return {false, nullptr, "no body"};
    auto r = it->second(inv);
    inv.guard.reset();
    if (!r) return {false, nullptr, app_error_display(r.error())};
    return {true, std::move(*r), {}};
  }

  // The value of a command that must succeed.
  OJson ok(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    Answer a = call(name, args);
    EXPECT_TRUE(a.ok) << name << ": " << a.error;
    return a.value;
  }

  sql::Connection& conn() {
    // The guard outlives this call, so the reference holds until release(). Release before the
    // next conn(), since the new lock is taken before emplace drops the old guard.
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
      // Made anew for each file: a missing file inserts no characters, which sets the stream's
      // failbit and adds nothing to the result.
      std::stringstream ss;
      ss << in.rdbuf();
      all += ss.str();
    }
    return all;
  }

 private:
  static constexpr const char* kAppIdentifierDir = "com.quordesk.app";

  struct Capture : ipc::BodyRegistry {
    explicit Capture(std::map<std::string, ipc::SyncBody>& b) : bodies(b) {}
    void sync(const std::string& name, ipc::SyncBody body) override { bodies[name] = body; }
    // Async bodies are dropped, so calling such a command ends in "no body".
    void async(const std::string&, ipc::AsyncBody) override {}
    std::map<std::string, ipc::SyncBody>& bodies;
  };

  template <class T>
  static Result<void> put_record(ipc::Args& out, const std::string& key, const nlohmann::json& v) {
    auto r = rec::read_record<T>(v);
    if (!r) return std::move(r).error();
    out.set(key, std::any(std::move(*r)));
    return {};
  }

  static Result<void> decode(const std::string& name, const nlohmann::json& args, ipc::Args& out) {
    for (auto it = args.begin(); it != args.end(); ++it) {
      const std::string& key = it.key();
      const auto& v = it.value();
      // The record type follows from the command name; "input" for another command is left out. So
      // are values that are neither strings nor integers, such as null or true, and the body sees
      // them as not given.
      if (key == "input") {
        if (name == "add_account") QD_TRY(put_record<NewAccount>(out, key, v));
        if (name == "update_account") QD_TRY(put_record<UpdateAccount>(out, key, v));
        if (name == "save_signature") QD_TRY(put_record<SaveSignature>(out, key, v));
      } else if (v.is_string()) {
        out.set(key, v.get<std::string>());
      } else if (v.is_number_integer()) {
        out.set(key, v.get<std::int64_t>());
      }
    }
    return {};
  }

  // Order matters: the folder exists before APPDATA names it, and guard_, declared last, is
  // destroyed before the App whose store it locks.
  TempDir dir_;
  ScopedEnv appdata_;
  App app_;
  std::map<std::string, ipc::SyncBody> bodies_;
  std::optional<DbGuard> guard_;
};

}  // namespace qd::test
