#pragma once
// The store's file format: tables, indexes, the full-text index, crash recovery of sends and
// the additive column migrations. Every statement is idempotent.
#include <string_view>

#include "lib/result.hpp"
#include "store/sqlite.hpp"

namespace qd {

// Brings any earlier state of the store up to date. Fails with the SQLite text of the first
// fatal statement; the ALTERs of the later migrations are ignored when they fail.
Result<void> apply_schema(sql::Connection& c);

// Tables that their commands also create before use (a store set up here already has them).
inline constexpr std::string_view kDraftsTableSql = R"SQL(CREATE TABLE IF NOT EXISTS drafts (
  id                INTEGER PRIMARY KEY,
  account_id        INTEGER,
  to_addrs          TEXT NOT NULL DEFAULT '',
  cc                TEXT,
  bcc               TEXT,
  subject           TEXT NOT NULL DEFAULT '',
  body              TEXT NOT NULL DEFAULT '',
  html              TEXT,
  in_reply_to       TEXT,
  attachments_json  TEXT NOT NULL DEFAULT '[]',
  updated_at        INTEGER NOT NULL DEFAULT (strftime('%s','now')),
  file_ids          TEXT NOT NULL DEFAULT '[]'
))SQL";
// A draft's files, each sent ahead once and then named by the draft's `file_ids`: a save of
// the draft's text never rewrites them. Files no draft names are dropped after a day.
inline constexpr std::string_view kDraftUploadsTableSql =
    R"SQL(CREATE TABLE IF NOT EXISTS draft_uploads (
  id          INTEGER PRIMARY KEY,
  filename    TEXT NOT NULL,
  mime        TEXT NOT NULL,
  data_b64    TEXT NOT NULL,
  created_at  INTEGER NOT NULL DEFAULT (strftime('%s','now'))
))SQL";
inline constexpr std::string_view kSpamFeedbackTableSql =
    R"SQL(CREATE TABLE IF NOT EXISTS spam_feedback (
  id          INTEGER PRIMARY KEY,
  account_id  INTEGER,
  folder      TEXT NOT NULL DEFAULT '',
  uid         INTEGER,
  message_id  TEXT,
  from_addr   TEXT NOT NULL DEFAULT '',
  subject     TEXT NOT NULL DEFAULT '',
  verdict     TEXT NOT NULL DEFAULT 'spam',
  created_at  INTEGER NOT NULL DEFAULT (strftime('%s','now'))
))SQL";

// The outbox table (without the reference to accounts) and its index; used by the outbox
// commands before they touch the table.
Result<void> ensure_outbox_table(sql::Connection& c);

struct ColumnMigration {
  std::string_view probe;
  std::string_view alter;
  bool fatal;
};

}  // namespace qd
