/*
 * Gives a test its own folder with APPDATA pointing at it, opens the store there, and then fills
 * or queries it through SQL. Each helper that touches the database takes its own guard from lock()
 * for the length of the call. A failed write is recorded as a test failure and the test goes on,
 * while a failed read comes back as the value for nothing found.
 */
#pragma once
// A store prepared by setup in a private folder, with helpers to fill it with mail.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "store/db.hpp"
#include "store/setup_store.hpp"
#include "support/temp_dir.hpp"

namespace qd::test {

struct MailRow {
  std::int64_t account_id = 1;
  std::string folder = "INBOX";
  // One counter serves all accounts and folders and moves only for rows left at 0: two such rows
  // get 1 and 2, and a row given 50 between them does not change that.
  std::int64_t uid = 0;  // 0: the next free one
  std::string subject = "";
  std::string from_name = "";
  std::string from_addr = "someone@example.com";
  std::string to_addrs = "me@example.com";
  std::string cc = "";
  std::string snippet = "";
  std::optional<std::string> body_text = std::nullopt;
  std::int64_t date_ts = 1700000000;
  bool seen = false;
  bool has_attach = false;
  std::optional<std::int64_t> id = std::nullopt;          // explicit id
  bool delivery_report = false;                           // in the standard form of a report
  std::optional<std::string> thread_root = std::nullopt;  // its thread's first Message-ID
};

class MailStore {
 public:
  // APPDATA is set while the members are initialised, so it already holds when setup runs. If
  // setup fails, db_ stays null and lock() must not be called.
  MailStore() : env_("APPDATA", dir_.path().c_str()) {
    auto db = setup_store(dir_.path() / "data");
    EXPECT_TRUE(db.ok()) << (db.ok() ? "" : db.error().text);
    if (db.ok()) db_ = *db;
  }

  const std::filesystem::path& dir() const { return dir_.path(); }
  std::shared_ptr<Db> db() const { return db_; }
  DbGuard lock() const { return std::move(db_->lock().value()); }

  std::int64_t add_account(const std::string& email = "me@example.com") {
    auto g = lock();
    // The address is bound once and used twice, as email and as secret_ref.
    auto r = g->execute(
        "INSERT INTO accounts (name, email, imap_host, imap_port, smtp_host, smtp_port, "
        "secret_ref) VALUES ('Me', ?1, 'imap.example.com', 993, 'smtp.example.com', 465, ?1)",
        {email});
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text);
    return g->last_insert_id();
  }

  std::int64_t add(const MailRow& m) {
    auto g = lock();
    const std::int64_t uid = m.uid ? m.uid : ++next_uid_;
    auto r = g->execute(
        "INSERT INTO messages (id, account_id, folder, uid, message_id, subject, from_name, "
        "from_addr, to_addrs, cc, date_ts, body_text, snippet, seen, has_attach, delivery_report, "
        "thread_root) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17)",
        {m.id, m.account_id, m.folder, uid, "<" + std::to_string(uid) + "@example.com>", m.subject,
         m.from_name, m.from_addr, m.to_addrs, m.cc, m.date_ts, m.body_text, m.snippet, m.seen,
         m.has_attach, m.delivery_report, m.thread_root});
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text);
    // Read under the same guard as the insert, before the lock is let go.
    return g->last_insert_id();
  }

  void exec(const std::string& sql, const sql::Params& p = {}) {
    auto g = lock();
    auto r = g->execute(sql, p);
    EXPECT_TRUE(r.ok()) << sql << ": " << (r.ok() ? "" : r.error().text);
  }

  // The first column of the first row as text; "<null>" for NULL or no row.
  std::string text(const std::string& sql, const sql::Params& p = {}) {
    auto g = lock();
    auto v = g->query_scalar<std::optional<std::string>>(sql, p);
    // A query that fails also reads as "<null>", without a test failure.
    return v.ok() && *v ? **v : "<null>";
  }

  // A sequence's touch states in step order, comma-separated.
  std::string touch_states(std::int64_t sequence_id) {
    // The inner SELECT puts the steps in order before they are joined. A sequence without touches
    // gives "<null>", as group_concat over no rows is NULL.
    return text(
        "SELECT group_concat(status, ',') FROM (SELECT status FROM sequence_touches WHERE "
        "sequence_id=?1 ORDER BY step)",
        {sequence_id});
  }

  std::optional<std::string> setting(const std::string& key) {
    auto g = lock();
    auto v = g->query_scalar<std::optional<std::string>>("SELECT value FROM settings WHERE key=?1",
                                                         {key});
    // A missing key, a NULL value and a failed query all come back empty.
    return v.ok() ? *v : std::nullopt;
  }

  // The lines of the debug log written so far.
  std::vector<std::string> log_lines() const {
    std::ifstream in(dir_.path() / "com.quordesk.app" / "durideda-debug.log");
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
      // Drop the leading time stamp.
      const auto sp = line.find(' ');
      // Only the text up to the first space goes; a line without a space is kept whole. With no
      // log file the list is empty.
      out.push_back(sp == std::string::npos ? line : line.substr(sp + 1));
    }
    return out;
  }

 private:
  // The order matters: env_ needs the path of dir_, and destruction runs backwards, letting go of
  // the database before the folder.
  TempDir dir_;
  ScopedEnv env_;
  std::shared_ptr<Db> db_;
  std::int64_t next_uid_ = 0;
};

}  // namespace qd::test
