#pragma once
// A test's world for the maker's services: the fake services, a data folder with the real
// store and debug log, and a credential store (in memory, or one that refuses writes).
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "integrations/quor/conn_store.hpp"
#include "integrations/quor/quor_context.hpp"
#include "integrations/quor/session.hpp"
#include "platform/credentials.hpp"
#include "store/setup_store.hpp"
#include "support/quor_fake.hpp"
#include "support/run_task.hpp"
#include "support/temp_dir.hpp"

namespace qd::test {

// Reads like the memory store; every write is refused, as a locked keyring refuses it.
class RefusingWrites : public CredentialStore {
 public:
  explicit RefusingWrites(std::shared_ptr<CredentialStore> inner) : inner_(std::move(inner)) {}
  Result<std::optional<std::string>> get(std::string_view s, std::string_view u) override {
    return inner_->get(s, u);
  }
  Result<void> set(std::string_view, std::string_view, std::string_view) override {
    return AppError::keyring("the keyring is locked");
  }
  Result<bool> remove(std::string_view s, std::string_view u) override {
    return inner_->remove(s, u);
  }

 private:
  std::shared_ptr<CredentialStore> inner_;
};

class QuorFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake.ok()) << "the HTTP fake did not start";
    auto opened = setup_store(data_dir());
    ASSERT_TRUE(opened.ok()) << app_error_display(opened.error());
    db = *opened;
    std::filesystem::remove(data_dir() / "durideda-debug.log");  // the store's own start-up lines
  }

  std::filesystem::path data_dir() const { return dir.path() / "com.quordesk.app"; }

  QuorContext ctx() const {
    QuorContext c;
    c.credentials = creds;
    c.db = db;
    c.clock = Clock::fixed(1'700'000'000);
    c.app_origin = QuorFake::url(QuorFake::kAppHost);
    c.connect_to = fake.connect_to();
    return c;
  }

  // The record quor_connect would store, without a request.
  Conn record(const std::string& kind, std::optional<std::string> password = QuorFake::kPassword) {
    const bool agents = kind == "agents";
    Conn c;
    c.kind = kind;
    c.url = QuorFake::url(agents ? QuorFake::kAgentsHost : QuorFake::kEngineHost);
    c.anon_key = agents ? QuorFake::kAgentsKey : QuorFake::kEngineKey;
    c.refresh_token = "rt-stale";
    c.user_id = agents ? "u-agents-1" : "u-engine-1";
    c.org_id = agents ? "" : "org-1";
    c.email = "me@desk.example";
    c.password = std::move(password);
    return c;
  }
  void store(const Conn& c) { ASSERT_TRUE(conn_to_json(*creds, c).ok()); }
  std::optional<Conn> stored(const std::string& kind) { return conn_from_json(*creds, kind); }

  // Signs in through the fake, as the user would.
  void connect(const std::string& kind) {
    const bool agents = kind == "agents";
    auto r = run_task(quor_connect(
        ctx(), kind, QuorFake::url(agents ? QuorFake::kAgentsHost : QuorFake::kEngineHost),
        agents ? QuorFake::kAgentsKey : QuorFake::kEngineKey, "me@desk.example",
        QuorFake::kPassword));
    ASSERT_TRUE(r.ok()) << app_error_display(r.error());
  }

  // The debug log's lines without their leading Unix seconds.
  std::vector<std::string> log_lines() const {
    std::vector<std::string> out;
    std::ifstream in(data_dir() / "durideda-debug.log");
    for (std::string line; std::getline(in, line);) {
      const auto sp = line.find(' ');
      out.push_back(sp == std::string::npos ? line : line.substr(sp + 1));
    }
    return out;
  }

  // The first column of every row, "NULL" for a null.
  std::vector<std::string> rows(const std::string& sql) {
    auto g = db->lock();
    auto r = g->conn().query_map(sql, {}, [](const sql::Row& row) -> Result<std::string> {
      auto v = row.get<std::optional<std::string>>(0);
      if (!v) {
        auto n = row.get<std::int64_t>(0);
        if (!n) return std::move(n).error();
        return std::to_string(*n);
      }
      return v->value_or("NULL");
    });
    EXPECT_TRUE(r.ok()) << sql << ": " << (r.ok() ? "" : app_error_display(r.error()));
    return r.ok() ? *r : std::vector<std::string>{};
  }

  TempDir dir;
  ScopedEnv appdata{"APPDATA", dir.path().c_str()};
  QuorFake fake;
  ScopedEnv trust{"SSL_CERT_FILE", fake.ca_file().c_str()};
  std::shared_ptr<CredentialStore> creds = make_memory_store();
  std::shared_ptr<Db> db;
};

}  // namespace qd::test
