#include "store/schema.hpp"

#include <array>
#include <span>
#include <string>

#include "lib/debug_log.hpp"

namespace qd {

namespace {

// Full-text index over messages; external content, trigram tokens for substring matches, no
// positions (search re-tests its candidates, and the index is a seventh of the size with
// them). It names cc, which messages gains by migration later in the same start.
constexpr std::string_view kFtsTable =
    "CREATE VIRTUAL TABLE IF NOT EXISTS msg_fts USING fts5(from_name, from_addr, subject, "
    "snippet, body_text, to_addrs, cc, content='messages', content_rowid='id', "
    "tokenize='trigram', detail='none')";

// The word index: every suffix of every word as a token, so that a word, or text inside one,
// is one prefix lookup. Kept by the same triggers and backfill as msg_fts; its terms table
// gives a prefix's list sizes, read only as far as needed.
constexpr std::string_view kWordTable =
    "CREATE VIRTUAL TABLE IF NOT EXISTS msg_words USING fts5(from_name, from_addr, subject, "
    "snippet, body_text, to_addrs, cc, content='messages', content_rowid='id', "
    "tokenize='qd_word_suffix', detail='none')";
constexpr std::string_view kWordTerms =
    "CREATE VIRTUAL TABLE IF NOT EXISTS msg_word_terms USING fts5vocab(msg_words, instance)";

constexpr std::string_view kSchemaBatch = R"SQL(
-- Configured mailboxes. Passwords live in the credential store under secret_ref.
CREATE TABLE IF NOT EXISTS accounts (
  id          INTEGER PRIMARY KEY,
  name        TEXT NOT NULL,
  email       TEXT NOT NULL UNIQUE,
  auth_kind   TEXT NOT NULL DEFAULT 'password',
  imap_host   TEXT,
  imap_port   INTEGER DEFAULT 993,
  smtp_host   TEXT,
  smtp_port   INTEGER DEFAULT 587,
  secret_ref  TEXT,
  created_at  INTEGER NOT NULL DEFAULT (strftime('%s','now'))
);

-- Per-account folder record: each synchronised folder's remote name and UIDVALIDITY, and (added
-- by migration) its count and UIDNEXT at its last whole UID listing. Messages are by messages.folder.
CREATE TABLE IF NOT EXISTS folders (
  id           INTEGER PRIMARY KEY,
  account_id   INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  name         TEXT NOT NULL,
  remote_name  TEXT NOT NULL,
  uid_validity INTEGER,
  uid_next     INTEGER,
  last_synced  INTEGER,
  UNIQUE(account_id, name)
);

-- The cached mail of every account and folder.
CREATE TABLE IF NOT EXISTS messages (
  id          INTEGER PRIMARY KEY,
  account_id  INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  folder      TEXT NOT NULL,
  uid         INTEGER NOT NULL,
  message_id  TEXT,
  subject     TEXT,
  from_name   TEXT,
  from_addr   TEXT,
  to_addrs    TEXT,
  date_ts     INTEGER,
  body_text   TEXT,
  body_html   TEXT,
  snippet     TEXT,
  seen        INTEGER NOT NULL DEFAULT 0,
  flagged     INTEGER NOT NULL DEFAULT 0,
  answered    INTEGER NOT NULL DEFAULT 0,
  has_attach  INTEGER NOT NULL DEFAULT 0,
  UNIQUE(account_id, folder, uid)
);
CREATE INDEX IF NOT EXISTS idx_msg_list ON messages(account_id, folder, date_ts DESC);
CREATE INDEX IF NOT EXISTS idx_msg_unseen ON messages(account_id, folder, seen);
-- Partial, so only queries that require seen = 0 can pick it (the all-account unread count
-- and the to-do list); the inbox list keeps idx_msg_list and its date order.
CREATE INDEX IF NOT EXISTS idx_msg_inbox_unseen ON messages(account_id, uid)
  WHERE folder = 'INBOX' AND seen = 0;


CREATE TABLE IF NOT EXISTS calendars (
  id            INTEGER PRIMARY KEY,
  account_id    INTEGER REFERENCES accounts(id) ON DELETE CASCADE,
  url           TEXT NOT NULL UNIQUE,
  display_name  TEXT,
  ctag          TEXT,
  last_synced   INTEGER
);

CREATE TABLE IF NOT EXISTS events (
  id           INTEGER PRIMARY KEY,
  calendar_id  INTEGER NOT NULL REFERENCES calendars(id) ON DELETE CASCADE,
  uid          TEXT NOT NULL,
  etag         TEXT,
  summary      TEXT,
  start_ts     INTEGER,
  end_ts       INTEGER,
  location     TEXT,
  raw_ical     TEXT,
  UNIQUE(calendar_id, uid)
);
CREATE INDEX IF NOT EXISTS idx_events_time ON events(start_ts);

CREATE TABLE IF NOT EXISTS settings (
  key    TEXT PRIMARY KEY,
  value  TEXT
);

CREATE TABLE IF NOT EXISTS signatures (
  id           INTEGER PRIMARY KEY,
  account_id   INTEGER REFERENCES accounts(id) ON DELETE CASCADE,
  lang         TEXT NOT NULL DEFAULT 'en',
  name         TEXT NOT NULL,
  html         TEXT NOT NULL,
  images_json  TEXT NOT NULL DEFAULT '[]',
  is_default   INTEGER NOT NULL DEFAULT 0
);
)SQL";

// The outbox columns; setup declares the reference to accounts, the outbox commands' own
// CREATE (used only when the table is missing) does not.
std::string outbox_table_sql(bool reference_accounts) {
  std::string sql =
      "CREATE TABLE IF NOT EXISTS outbox (\n"
      "  id                INTEGER PRIMARY KEY,\n"
      "  account_id        INTEGER NOT NULL";
  if (reference_accounts) sql += " REFERENCES accounts(id) ON DELETE CASCADE";
  sql += R"SQL(,
  to_addrs          TEXT NOT NULL,
  cc                TEXT,
  bcc               TEXT,
  subject           TEXT NOT NULL DEFAULT '',
  body              TEXT NOT NULL DEFAULT '',
  html              TEXT,
  in_reply_to       TEXT,
  attachments_json  TEXT NOT NULL DEFAULT '[]',
  send_at           INTEGER NOT NULL,
  status            TEXT NOT NULL DEFAULT 'pending',
  error             TEXT,
  created_at        INTEGER NOT NULL DEFAULT (strftime('%s','now'))
))SQL";
  return sql;
}

constexpr std::string_view kOutboxIndex =
    "CREATE INDEX IF NOT EXISTS idx_outbox_due ON outbox(status, send_at)";

constexpr std::string_view kRecoverInterruptedSends =
    "UPDATE outbox SET status='failed', error='Interrupted - app restarted' "
    "WHERE status='sending'";

// Sent copies the server has not taken yet: the very bytes that went out, filed by a later
// worker pass. AUTOINCREMENT because a copy's local stand-in in SENT is stored under the
// negated id, which must never name a later copy. A row's `next_try_at` lies ahead while a try
// is under way; a start has no try under way, so it makes every row due.
constexpr std::string_view kSentCopies[] = {
    R"SQL(CREATE TABLE IF NOT EXISTS sent_copies (
  id           INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id   INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  message_id   TEXT NOT NULL DEFAULT '',
  raw          BLOB NOT NULL,
  tries        INTEGER NOT NULL DEFAULT 0,
  next_try_at  INTEGER NOT NULL DEFAULT 0,
  last_error   TEXT,
  created_at   INTEGER NOT NULL DEFAULT (strftime('%s','now'))
))SQL",
    "CREATE INDEX IF NOT EXISTS idx_sent_copies_due ON sent_copies(next_try_at)",
    "UPDATE sent_copies SET next_try_at = 0 WHERE next_try_at > 0",
    // The server's copy takes the stand-in's place where a synchronisation stores it
    // (upsert_header). A trigger on messages did it before; with it every insert of every
    // folder kept a statement journal, and deep synchronisation took twice as long.
    "DROP TRIGGER IF EXISTS sent_copy_arrived",
};

// Step 4: tables up to leads.
constexpr std::string_view kBeforeLeadMigrations[] = {
    kDraftsTableSql,
    kDraftUploadsTableSql,
    R"SQL(CREATE TABLE IF NOT EXISTS snoozed (
  id          INTEGER PRIMARY KEY,
  account_id  INTEGER NOT NULL,
  folder      TEXT NOT NULL,
  uid         INTEGER NOT NULL,
  message_id  TEXT,
  until_ts    INTEGER NOT NULL,
  created_at  INTEGER NOT NULL DEFAULT (strftime('%s','now')),
  UNIQUE(account_id, folder, uid)
))SQL",
    "CREATE INDEX IF NOT EXISTS idx_snoozed_due ON snoozed(until_ts)",
    R"SQL(CREATE TABLE IF NOT EXISTS todo_hidden (
  id          INTEGER PRIMARY KEY,
  account_id  INTEGER NOT NULL,
  folder      TEXT NOT NULL,
  uid         INTEGER NOT NULL,
  message_id  TEXT,
  created_at  INTEGER NOT NULL DEFAULT (strftime('%s','now')),
  UNIQUE(account_id, folder, uid)
))SQL",
    R"SQL(CREATE TABLE IF NOT EXISTS hidden_people (
  email       TEXT PRIMARY KEY,
  created_at  INTEGER
))SQL",
    R"SQL(CREATE TABLE IF NOT EXISTS leads (
  id          INTEGER PRIMARY KEY,
  email       TEXT NOT NULL UNIQUE,
  name        TEXT,
  company     TEXT,
  pathway     TEXT NOT NULL DEFAULT 'general',
  status      TEXT NOT NULL DEFAULT 'new',
  source      TEXT,
  notes       TEXT,
  created_at  INTEGER NOT NULL DEFAULT (strftime('%s','now'))
))SQL",
};

constexpr std::string_view kLeadRejections[] = {
    R"SQL(CREATE TABLE IF NOT EXISTS lead_rejections (
  id            INTEGER PRIMARY KEY,
  email         TEXT,
  domain        TEXT,
  company       TEXT,
  reason        TEXT NOT NULL,
  note          TEXT,
  quor_lead_id  TEXT,
  pushed        INTEGER NOT NULL DEFAULT 0,
  created_at    INTEGER NOT NULL DEFAULT (strftime('%s','now'))
))SQL",
    "CREATE INDEX IF NOT EXISTS idx_rej_email ON lead_rejections(email)",
    "CREATE INDEX IF NOT EXISTS idx_rej_domain ON lead_rejections(domain)",
};

constexpr std::string_view kRemainingTables[] = {
    R"SQL(CREATE TABLE IF NOT EXISTS pathways (
  id           INTEGER PRIMARY KEY,
  key          TEXT NOT NULL UNIQUE,
  label        TEXT NOT NULL,
  description  TEXT NOT NULL DEFAULT '',
  sort         INTEGER NOT NULL DEFAULT 0
))SQL",
    R"SQL(CREATE TABLE IF NOT EXISTS outreach_templates (
  id           INTEGER PRIMARY KEY,
  pathway_key  TEXT NOT NULL,
  step         INTEGER NOT NULL,
  day_offset   INTEGER NOT NULL,
  subject      TEXT NOT NULL,
  body         TEXT NOT NULL,
  UNIQUE(pathway_key, step)
))SQL",
    R"SQL(CREATE TABLE IF NOT EXISTS sequences (
  id          INTEGER PRIMARY KEY,
  lead_id     INTEGER NOT NULL,
  pathway     TEXT NOT NULL,
  status      TEXT NOT NULL DEFAULT 'draft',
  created_at  INTEGER NOT NULL DEFAULT (strftime('%s','now'))
))SQL",
    R"SQL(CREATE TABLE IF NOT EXISTS sequence_touches (
  id           INTEGER PRIMARY KEY,
  sequence_id  INTEGER NOT NULL,
  step         INTEGER NOT NULL,
  day_offset   INTEGER NOT NULL,
  subject      TEXT NOT NULL,
  body         TEXT NOT NULL,
  status       TEXT NOT NULL DEFAULT 'pending',
  send_at      INTEGER,
  sent_at      INTEGER
))SQL",
    "CREATE INDEX IF NOT EXISTS idx_touch_seq ON sequence_touches(sequence_id)",
    R"SQL(CREATE TABLE IF NOT EXISTS auto_drafts (
  id          INTEGER PRIMARY KEY,
  account_id  INTEGER NOT NULL,
  folder      TEXT NOT NULL,
  uid         INTEGER NOT NULL,
  message_id  TEXT,
  draft_text  TEXT NOT NULL DEFAULT '',
  created_at  INTEGER NOT NULL DEFAULT (strftime('%s','now')),
  UNIQUE(account_id, folder, uid)
))SQL",
    R"SQL(CREATE TABLE IF NOT EXISTS email_class (
  id          INTEGER PRIMARY KEY,
  account_id  INTEGER NOT NULL,
  folder      TEXT NOT NULL,
  uid         INTEGER NOT NULL,
  message_id  TEXT,
  verdict     TEXT NOT NULL DEFAULT 'none',
  reason      TEXT NOT NULL DEFAULT '',
  dismissed   INTEGER NOT NULL DEFAULT 0,
  created_at  INTEGER NOT NULL DEFAULT (strftime('%s','now')),
  UNIQUE(account_id, folder, uid)
))SQL",
    R"SQL(CREATE TABLE IF NOT EXISTS followups (
  id            INTEGER PRIMARY KEY,
  account_id    INTEGER NOT NULL,
  folder        TEXT NOT NULL,
  uid           INTEGER NOT NULL,
  snooze_until  INTEGER NOT NULL DEFAULT 0,
  dismissed     INTEGER NOT NULL DEFAULT 0,
  created_at    INTEGER NOT NULL DEFAULT (strftime('%s','now')),
  UNIQUE(account_id, folder, uid)
))SQL",
    "CREATE INDEX IF NOT EXISTS idx_msg_sender ON messages(account_id, folder, from_addr, "
    "date_ts)",
    R"SQL(CREATE TABLE IF NOT EXISTS contact_lists (
  id          INTEGER PRIMARY KEY,
  name        TEXT NOT NULL,
  created_at  INTEGER NOT NULL DEFAULT (strftime('%s','now'))
))SQL",
    R"SQL(CREATE TABLE IF NOT EXISTS contact_list_members (
  id       INTEGER PRIMARY KEY,
  list_id  INTEGER NOT NULL REFERENCES contact_lists(id) ON DELETE CASCADE,
  email    TEXT NOT NULL,
  name     TEXT NOT NULL DEFAULT '',
  UNIQUE(list_id, email)
))SQL",
    R"SQL(CREATE TABLE IF NOT EXISTS memories (
  id          INTEGER PRIMARY KEY,
  category    TEXT NOT NULL DEFAULT 'fact',
  subject     TEXT NOT NULL DEFAULT '',
  text        TEXT NOT NULL,
  source      TEXT NOT NULL DEFAULT '',
  embedding   BLOB,
  created_at  INTEGER NOT NULL DEFAULT (strftime('%s','now')),
  UNIQUE(subject, text)
))SQL",
    R"SQL(CREATE TABLE IF NOT EXISTS dismissed_events (
  uid           TEXT PRIMARY KEY,
  dismissed_at  INTEGER NOT NULL DEFAULT (strftime('%s','now'))
))SQL",
    R"SQL(CREATE TABLE IF NOT EXISTS templates (
  id          INTEGER PRIMARY KEY,
  name        TEXT NOT NULL,
  subject     TEXT NOT NULL DEFAULT '',
  body        TEXT NOT NULL DEFAULT '',
  updated_at  INTEGER NOT NULL DEFAULT (strftime('%s','now'))
))SQL",
    R"SQL(CREATE TABLE IF NOT EXISTS pinned_files (
  id          INTEGER PRIMARY KEY,
  filename    TEXT NOT NULL,
  mime        TEXT NOT NULL DEFAULT '',
  size        INTEGER NOT NULL DEFAULT 0,
  data_b64    TEXT NOT NULL,
  created_at  INTEGER NOT NULL DEFAULT (strftime('%s','now'))
))SQL",
    R"SQL(CREATE TABLE IF NOT EXISTS rules (
  id           INTEGER PRIMARY KEY,
  name         TEXT NOT NULL DEFAULT '',
  enabled      INTEGER NOT NULL DEFAULT 1,
  match_field  TEXT NOT NULL DEFAULT 'from',
  match_op     TEXT NOT NULL DEFAULT 'contains',
  match_value  TEXT NOT NULL DEFAULT '',
  action       TEXT NOT NULL DEFAULT 'read',
  sort_order   INTEGER NOT NULL DEFAULT 0,
  created_at   INTEGER NOT NULL DEFAULT (strftime('%s','now'))
))SQL",
    R"SQL(CREATE TABLE IF NOT EXISTS tolvin_drafts (
  id           INTEGER PRIMARY KEY,
  account_id   INTEGER,
  kind         TEXT NOT NULL DEFAULT 'reply',
  provider     TEXT,
  model        TEXT,
  prompt       TEXT NOT NULL DEFAULT '',
  thread_text  TEXT NOT NULL DEFAULT '',
  draft_text   TEXT NOT NULL DEFAULT '',
  final_text   TEXT,
  inserted     INTEGER NOT NULL DEFAULT 0,
  sent         INTEGER NOT NULL DEFAULT 0,
  created_at   INTEGER NOT NULL DEFAULT (strftime('%s','now')),
  sent_at      INTEGER
))SQL",
    "CREATE INDEX IF NOT EXISTS idx_tolvin_drafts_time ON tolvin_drafts(created_at DESC)",
    kSpamFeedbackTableSql,
    "CREATE INDEX IF NOT EXISTS idx_spam_feedback_from ON spam_feedback(from_addr)",
    "CREATE INDEX IF NOT EXISTS idx_spam_feedback_time ON spam_feedback(created_at DESC)",
    // Local search walks messages newest first through this index and stops at its limit.
    // Its first column is an expression, so no statement that orders by date_ts alone can
    // pick it and change its plan or its order of equal dates.
    "CREATE INDEX IF NOT EXISTS idx_msg_recent ON messages(date_ts IS NULL, date_ts DESC)",
};

// Indexes over columns that migrations add, so created after them. They only speed scans up:
// one that cannot be built is logged and the store opens without it.
constexpr std::string_view kScanIndexes[] = {
    // The people, contact, triage, follow-up and outreach scans read only these columns of every
    // message; covering them keeps those scans off the rows that carry the bodies. Date first,
    // so that new mail is added at the end rather than all over the index; the leading
    // expression (as in idx_msg_recent) keeps statements that filter by folder or order by
    // date on their own indexes.
    "CREATE INDEX IF NOT EXISTS idx_msg_people ON messages(date_ts IS NULL, date_ts, folder, "
    "answered, account_id, uid, answered_at, from_addr, from_name, to_addrs, subject)",
    // Unread inbox mail newest first, for the to-do list and its triage: they walk it in order
    // and stop at their limit. Equal dates come in (account_id, uid) order.
    "CREATE INDEX IF NOT EXISTS idx_msg_todo ON messages(date_ts DESC, account_id, uid, folder, "
    "seen, answered, from_addr) WHERE folder = 'INBOX' AND seen = 0",
    // A lead synchronisation looks up every released lead's address without regard to ASCII
    // case, among the leads and among the rejections, under one hold of the store.
    "CREATE INDEX IF NOT EXISTS idx_leads_email_lower ON leads(lower(email))",
    "CREATE INDEX IF NOT EXISTS idx_rej_email_lower ON lead_rejections(lower(email))",
    // The bounce checks find the reports in standard form here, not in the rows (the column
    // comes after the bodies).
    "CREATE INDEX IF NOT EXISTS idx_msg_delivery_reports ON messages(folder, date_ts) WHERE "
    "delivery_report = 1",
    // A range of the calendar reads events that start before it by no more than the longest
    // one lasts (its length read from here), and every series (its times in raw_ical) that
    // began before the range's end.
    "CREATE INDEX IF NOT EXISTS idx_events_length ON events(end_ts - start_ts)",
    "CREATE INDEX IF NOT EXISTS idx_events_series ON events(start_ts) WHERE raw_ical IS NOT NULL",
    "CREATE INDEX IF NOT EXISTS idx_events_occurrences ON events(calendar_id, uid, recurrence_ts) "
    "WHERE recurrence_ts IS NOT NULL",
    // The outreach runner asks which mail answers in the thread of each touch it sent.
    "CREATE INDEX IF NOT EXISTS idx_msg_thread_root ON messages(thread_root) WHERE thread_root IS "
    "NOT NULL",
};

constexpr std::array<ColumnMigration, 44> kMigrations = {{
    {"SELECT remote_id FROM leads LIMIT 0", "ALTER TABLE leads ADD COLUMN remote_id TEXT", true},
    {"SELECT follow_up_at FROM leads LIMIT 0", "ALTER TABLE leads ADD COLUMN follow_up_at INTEGER",
     true},
    {"SELECT country FROM leads LIMIT 0", "ALTER TABLE leads ADD COLUMN country TEXT", true},
    {"SELECT replied_at FROM leads LIMIT 0", "ALTER TABLE leads ADD COLUMN replied_at INTEGER",
     true},
    {"SELECT outcome FROM leads LIMIT 0", "ALTER TABLE leads ADD COLUMN outcome TEXT", true},
    {"SELECT agent_draft FROM leads LIMIT 0", "ALTER TABLE leads ADD COLUMN agent_draft TEXT",
     true},
    {"SELECT agent_fit FROM leads LIMIT 0", "ALTER TABLE leads ADD COLUMN agent_fit TEXT", true},
    {"SELECT agent_qualification FROM leads LIMIT 0",
     "ALTER TABLE leads ADD COLUMN agent_qualification TEXT", true},
    {"SELECT quor_lead_id FROM leads LIMIT 0", "ALTER TABLE leads ADD COLUMN quor_lead_id TEXT",
     true},
    {"SELECT quor_pushed_stage FROM leads LIMIT 0",
     "ALTER TABLE leads ADD COLUMN quor_pushed_stage TEXT", true},
    {"SELECT lang FROM signatures LIMIT 0",
     "ALTER TABLE signatures ADD COLUMN lang TEXT DEFAULT 'en'", false},
    {"SELECT caldav_url FROM accounts LIMIT 0", "ALTER TABLE accounts ADD COLUMN caldav_url TEXT",
     false},
    {"SELECT caldav_user FROM accounts LIMIT 0", "ALTER TABLE accounts ADD COLUMN caldav_user TEXT",
     false},
    {"SELECT all_day FROM events LIMIT 0",
     "ALTER TABLE events ADD COLUMN all_day INTEGER NOT NULL DEFAULT 0", false},
    {"SELECT answered_at FROM messages LIMIT 0",
     "ALTER TABLE messages ADD COLUMN answered_at INTEGER", false},
    {"SELECT color FROM calendars LIMIT 0", "ALTER TABLE calendars ADD COLUMN color TEXT", false},
    {"SELECT description FROM events LIMIT 0", "ALTER TABLE events ADD COLUMN description TEXT",
     false},
    {"SELECT meet_url FROM events LIMIT 0", "ALTER TABLE events ADD COLUMN meet_url TEXT", false},
    {"SELECT writable FROM calendars LIMIT 0",
     "ALTER TABLE calendars ADD COLUMN writable INTEGER NOT NULL DEFAULT 1", false},
    {"SELECT event_color FROM events LIMIT 0", "ALTER TABLE events ADD COLUMN event_color TEXT",
     false},
    {"SELECT gcal_event_id FROM events LIMIT 0", "ALTER TABLE events ADD COLUMN gcal_event_id TEXT",
     false},
    {"SELECT embedding FROM messages LIMIT 0", "ALTER TABLE messages ADD COLUMN embedding BLOB",
     false},
    {"SELECT cc FROM messages LIMIT 0", "ALTER TABLE messages ADD COLUMN cc TEXT", false},
    {"SELECT bounce_kind FROM sequences LIMIT 0",
     "ALTER TABLE sequences ADD COLUMN bounce_kind TEXT", false},
    // The SEQUENCE of an invitation's event, so an older copy never replaces a newer one.
    {"SELECT sequence FROM events LIMIT 0", "ALTER TABLE events ADD COLUMN sequence INTEGER",
     false},
    // A draft's files in rows of their own; the attachments text holds those of older saves.
    {"SELECT file_ids FROM drafts LIMIT 0",
     "ALTER TABLE drafts ADD COLUMN file_ids TEXT NOT NULL DEFAULT '[]'", false},
    // The Bcc line of a message one sent, read from the copy filed in Sent.
    {"SELECT bcc FROM messages LIMIT 0", "ALTER TABLE messages ADD COLUMN bcc TEXT", false},
    // 1 for a message in the standard form of a delivery status report, whoever sent it.
    {"SELECT delivery_report FROM messages LIMIT 0",
     "ALTER TABLE messages ADD COLUMN delivery_report INTEGER NOT NULL DEFAULT 0", false},
    // The folder's message count and UIDNEXT at its last whole UID listing: while the server
    // reports both unchanged, no message came or went, and the listing is not asked again.
    {"SELECT listed_count FROM folders LIMIT 0",
     "ALTER TABLE folders ADD COLUMN listed_count INTEGER", false},
    {"SELECT listed_uid_next FROM folders LIMIT 0",
     "ALTER TABLE folders ADD COLUMN listed_uid_next INTEGER", false},
    // The DTSTAMP of an event read from iCalendar: with the SEQUENCE, which copy is newer.
    {"SELECT dtstamp FROM events LIMIT 0", "ALTER TABLE events ADD COLUMN dtstamp INTEGER", false},
    // 1 for a series (RRULE or RDATE): it may still take place however long ago it began.
    {"SELECT recurs FROM events LIMIT 0",
     "ALTER TABLE events ADD COLUMN recurs INTEGER NOT NULL DEFAULT 0", false},
    // 1 when the calendar's last whole read held the row: the next whole read that does not
    // hold it removes it, wherever it starts.
    {"SELECT whole_read FROM events LIMIT 0",
     "ALTER TABLE events ADD COLUMN whole_read INTEGER NOT NULL DEFAULT 0", false},
    // The folder's HIGHESTMODSEQ when its stored flags were last brought level with the server
    // (under its UIDVALIDITY of record): the next synchronisation asks only what changed since.
    {"SELECT highest_modseq FROM folders LIMIT 0",
     "ALTER TABLE folders ADD COLUMN highest_modseq INTEGER", false},
    // The lowest UID from which every message the folder lists is stored: new mail beyond a
    // page is fetched from here, and a synchronisation stopped part way resumes here.
    {"SELECT fill_floor FROM folders LIMIT 0", "ALTER TABLE folders ADD COLUMN fill_floor INTEGER",
     false},
    // Raised by every removal of one of the folder's rows: a synchronisation whose read began
    // before it does not write back what was removed meanwhile.
    {"SELECT removals FROM folders LIMIT 0",
     "ALTER TABLE folders ADD COLUMN removals INTEGER NOT NULL DEFAULT 0", false},
    // Why the outreach runner held the sequence's due touch at its last run (a folder that
    // could not be searched, an address that is none); NULL when nothing held it.
    {"SELECT held FROM sequences LIMIT 0", "ALTER TABLE sequences ADD COLUMN held TEXT", false},
    // Where the runner found the reply or the bounce that stopped the sequence, in a folder the
    // store may not hold: the account, the server folder, its UIDVALIDITY and the UID.
    {"SELECT found_account FROM sequences LIMIT 0",
     "ALTER TABLE sequences ADD COLUMN found_account INTEGER", false},
    {"SELECT found_folder FROM sequences LIMIT 0",
     "ALTER TABLE sequences ADD COLUMN found_folder TEXT", false},
    {"SELECT found_uid_validity FROM sequences LIMIT 0",
     "ALTER TABLE sequences ADD COLUMN found_uid_validity INTEGER", false},
    {"SELECT found_uid FROM sequences LIMIT 0",
     "ALTER TABLE sequences ADD COLUMN found_uid INTEGER", false},
    // For a moved or cancelled occurrence of a series: the instant of the series' slot it
    // stands for, which the series is not drawn at.
    {"SELECT recurrence_ts FROM events LIMIT 0",
     "ALTER TABLE events ADD COLUMN recurrence_ts INTEGER", false},
    // The Message-ID that began the thread a received message answers: a reply in the thread
    // of a touch is known by it whatever its subject.
    {"SELECT thread_root FROM messages LIMIT 0", "ALTER TABLE messages ADD COLUMN thread_root TEXT",
     false},
    // The Message-ID a touch went out with.
    {"SELECT message_id FROM sequence_touches LIMIT 0",
     "ALTER TABLE sequence_touches ADD COLUMN message_id TEXT", false},
}};

// Every path that removes a message row (actions, rules, pruning) raises its folder's count:
// one place, so no removal can be missed by a synchronisation reading meanwhile.
constexpr std::string_view kFolderRemovals[] = {
    "CREATE TRIGGER IF NOT EXISTS folder_removals_ad AFTER DELETE ON messages BEGIN UPDATE "
    "folders SET removals = removals + 1 WHERE account_id = old.account_id AND name = "
    "old.folder; END",
};

// Message vectors live beside the messages, not in their rows: a vector in messages.embedding
// (a column after the bodies) would add overflow pages that every message read walks. The
// foreign key removes a message's vector with it on every path, REPLACE included; the trigger
// does the same on a connection without foreign keys. The index of lengths answers "has a
// vector of this length" and the count without reading the vectors.
constexpr std::string_view kMessageVectorsTable = R"SQL(CREATE TABLE message_vectors (
  message_id  INTEGER PRIMARY KEY REFERENCES messages(id) ON DELETE CASCADE,
  embedding   BLOB NOT NULL
))SQL";
constexpr std::string_view kMessageVectorsAfter[] = {
    "DROP INDEX IF EXISTS idx_message_vectors_id",
    "CREATE INDEX IF NOT EXISTS idx_message_vectors_length ON message_vectors(message_id, "
    "length(embedding))",
    "CREATE TRIGGER IF NOT EXISTS message_vectors_ad AFTER DELETE ON messages BEGIN "
    "DELETE FROM message_vectors WHERE message_id = old.id; END",
};

Result<void> run_each(sql::Connection& c, std::span<const std::string_view> stmts) {
  for (std::string_view s : stmts) {
    auto r = c.execute(s);
    if (!r) return std::move(r).error();
  }
  return {};
}

// Migrations [first, last], 1-based. A probe that fails to prepare selects the ALTER.
Result<void> migrate(sql::Connection& c, std::size_t first, std::size_t last) {
  for (std::size_t i = first; i <= last; ++i) {
    const ColumnMigration& m = kMigrations[i - 1];
    if (c.prepare_only(m.probe)) continue;
    auto r = c.execute(m.alter);
    if (!r && m.fatal) return std::move(r).error();
  }
  return {};
}

// Creates the table of message vectors; a store that kept vectors in messages.embedding has
// them moved once, in the transaction that creates the table.
Result<void> ensure_message_vectors(sql::Connection& c) {
  QD_TRY_ASSIGN(auto present,
                c.query_scalar<std::int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE "
                                             "type = 'table' AND name = 'message_vectors'"));
  if (present == 0) {
    QD_TRY_ASSIGN(auto tx, sql::Transaction::begin(c, true));
    QD_TRY(c.execute(kMessageVectorsTable));
    if (c.prepare_only("SELECT embedding FROM messages LIMIT 0")) {
      QD_TRY(
          c.execute("INSERT INTO message_vectors (message_id, embedding) SELECT id, embedding FROM "
                    "messages WHERE embedding IS NOT NULL"));
      QD_TRY(c.execute("UPDATE messages SET embedding = NULL WHERE embedding IS NOT NULL"));
    }
    QD_TRY(tx.commit());
  }
  return run_each(c, kMessageVectorsAfter);
}

// A store whose full-text index keeps positions gets the smaller index: the old one is dropped
// with its triggers and the backfill's progress, so the backfill builds the new one from the
// top and search answers through its patterns until then.
Result<void> ensure_positionless_fts(sql::Connection& c) {
  QD_TRY_ASSIGN(auto sql, c.query_scalar<std::optional<std::string>>(
                              "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = "
                              "'msg_fts'"));
  if (!sql || sql->find("detail='none'") != std::string::npos) return {};
  QD_TRY_ASSIGN(auto tx, sql::Transaction::begin(c, true));
  QD_TRY(
      c.execute_batch("DROP TRIGGER IF EXISTS msg_fts_ai; DROP TRIGGER IF EXISTS msg_fts_ad; "
                      "DROP TRIGGER IF EXISTS msg_fts_au; DROP TABLE msg_fts;"));
  QD_TRY(c.execute(kFtsTable));
  QD_TRY(c.execute("DELETE FROM settings WHERE key IN ('fts_ready', 'fts_cursor')"));
  QD_TRY(tx.commit());
  debug_log("setup: the full-text index is rebuilt without positions");
  return {};
}

// A store without the word index gets it: the backfill starts again from the top and fills
// both indexes, search answering through its patterns until then.
Result<void> ensure_word_index(sql::Connection& c) {
  QD_TRY_ASSIGN(auto have, c.query_scalar<std::int64_t>(
                               "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND "
                               "name = 'msg_words'"));
  if (have) return {};
  QD_TRY_ASSIGN(auto tx, sql::Transaction::begin(c, true));
  QD_TRY(
      c.execute_batch("DROP TRIGGER IF EXISTS msg_fts_ai; DROP TRIGGER IF EXISTS msg_fts_ad; "
                      "DROP TRIGGER IF EXISTS msg_fts_au;"));
  QD_TRY(c.execute(kWordTable));
  QD_TRY(c.execute(kWordTerms));
  QD_TRY(c.execute("DELETE FROM settings WHERE key IN ('fts_ready', 'fts_cursor')"));
  QD_TRY(tx.commit());
  return {};
}

// Correspondent tallies and contact texts kept between reads (the people room reads and
// updates them). Rows above `correspondent_mark.high` are not taken in yet: the next read takes
// them in, so storing mail costs no trigger. The triggers see what a delete or an update takes
// away from rows already taken in: they note the row for the tallies, keep the contact texts
// and keep `high` the id of a row that exists. A new table starts with a note without a
// message, which has both filled from every message on the first read.
constexpr std::string_view kCorrespondentTables[] = {
    "CREATE TABLE IF NOT EXISTS correspondent_changes (seq INTEGER PRIMARY KEY, message_id "
    "INTEGER)",
    "CREATE TABLE IF NOT EXISTS correspondent_sightings (message_id INTEGER NOT NULL, pass "
    "INTEGER NOT NULL, place INTEGER NOT NULL, address TEXT NOT NULL, name TEXT NOT NULL, date "
    "INTEGER NOT NULL, PRIMARY KEY (message_id, pass, place))",
    "CREATE INDEX IF NOT EXISTS idx_sightings_address ON correspondent_sightings(address)",
    "CREATE TABLE IF NOT EXISTS contact_texts (text TEXT PRIMARY KEY, uses INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS correspondent_mark (high INTEGER NOT NULL)",
    "INSERT INTO correspondent_mark (high) VALUES (0)",
    "INSERT INTO correspondent_changes (message_id) VALUES (NULL)",
};
#define QD_HIGH "(SELECT high FROM correspondent_mark)"
#define QD_SENDER_TEXT(row)                                                     \
  "CASE WHEN " row ".from_name IS NOT NULL AND " row ".from_name<>'' THEN " row \
  ".from_name||' <'||" row ".from_addr||'>' ELSE " row ".from_addr END"
#define QD_TEXT_USED(row)                                                                       \
  "INSERT INTO contact_texts (text, uses) SELECT " QD_SENDER_TEXT(                              \
      row) ", 1 WHERE " row ".id <= " QD_HIGH " AND " row ".from_addr IS NOT NULL AND " row     \
           ".from_addr<>'' ON CONFLICT(text) DO UPDATE SET uses = uses + 1; INSERT INTO "       \
           "contact_texts (text, uses) SELECT " row ".to_addrs, 1 WHERE " row ".id <= " QD_HIGH \
           " AND " row ".to_addrs IS NOT NULL AND " row                                         \
           ".to_addrs<>'' ON CONFLICT(text) DO UPDATE SET uses = uses + 1; "
#define QD_TEXT_DROPPED(row)                                                                     \
  "UPDATE contact_texts SET uses = uses - 1 WHERE " row ".id <= " QD_HIGH " AND " row            \
  ".from_addr IS NOT NULL AND " row ".from_addr<>'' AND text = " QD_SENDER_TEXT(                 \
      row) "; UPDATE contact_texts SET uses = uses - 1 WHERE " row ".id <= " QD_HIGH " AND " row \
           ".to_addrs IS NOT NULL AND " row ".to_addrs<>'' AND text = " row                      \
           ".to_addrs; DELETE FROM contact_texts WHERE uses <= 0 AND text IN (" QD_SENDER_TEXT(  \
               row) ", " row ".to_addrs); "
#define QD_HIGH_KEPT                                                                 \
  "UPDATE correspondent_mark SET high = (SELECT COALESCE(MAX(id), 0) FROM messages " \
  "WHERE id <= high); "
constexpr std::string_view kCorrespondentTriggers[] = {
    "CREATE TRIGGER IF NOT EXISTS correspondents_ad AFTER DELETE ON messages WHEN old.id "
    "<= " QD_HIGH
    " BEGIN INSERT INTO correspondent_changes (message_id) VALUES (old.id); " QD_TEXT_DROPPED("old")
        QD_HIGH_KEPT "END",
    "CREATE TRIGGER IF NOT EXISTS correspondents_au AFTER UPDATE OF id, folder, from_addr, "
    "from_name, to_addrs, date_ts ON messages WHEN old.id <= " QD_HIGH " OR new.id <= " QD_HIGH
    " BEGIN INSERT INTO correspondent_changes (message_id) VALUES (old.id), "
    "(new.id); " QD_TEXT_DROPPED("old") QD_TEXT_USED("new") QD_HIGH_KEPT "END",
};
#undef QD_HIGH
#undef QD_SENDER_TEXT
#undef QD_TEXT_USED
#undef QD_TEXT_DROPPED
#undef QD_HIGH_KEPT

Result<void> ensure_correspondent_tallies(sql::Connection& c) {
  QD_TRY_ASSIGN(auto have, c.query_scalar<std::int64_t>(
                               "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND "
                               "name = 'correspondent_tallies'"));
  if (have) return run_each(c, kCorrespondentTriggers);
  QD_TRY_ASSIGN(auto tx, sql::Transaction::begin(c, true));
  QD_TRY(run_each(c, kCorrespondentTables));
  QD_TRY(
      c.execute("CREATE TABLE correspondent_tallies (address TEXT PRIMARY KEY, name TEXT NOT "
                "NULL, count INTEGER NOT NULL, last_ts INTEGER NOT NULL, first_pass INTEGER NOT "
                "NULL, first_id INTEGER NOT NULL, first_place INTEGER NOT NULL)"));
  QD_TRY(run_each(c, kCorrespondentTriggers));
  QD_TRY(tx.commit());
  return {};
}

}  // namespace

Result<void> ensure_outbox_table(sql::Connection& c) {
  QD_TRY(c.execute(outbox_table_sql(false)));
  QD_TRY(c.execute(kOutboxIndex));
  return {};
}

Result<void> apply_schema(sql::Connection& c) {
  QD_TRY(c.execute_batch(kSchemaBatch));
  QD_TRY(c.execute(kFtsTable));
  QD_TRY(ensure_positionless_fts(c));
  QD_TRY(ensure_word_index(c));
  QD_TRY(c.execute(outbox_table_sql(true)));
  QD_TRY(c.execute(kOutboxIndex));
  QD_TRY(c.execute(kRecoverInterruptedSends));
  QD_TRY(run_each(c, kBeforeLeadMigrations));
  QD_TRY(migrate(c, 1, 3));
  QD_TRY(run_each(c, kLeadRejections));
  QD_TRY(migrate(c, 4, 10));
  QD_TRY(run_each(c, kRemainingTables));
  QD_TRY(migrate(c, 11, kMigrations.size()));
  QD_TRY(run_each(c, kFolderRemovals));
  QD_TRY(ensure_message_vectors(c));
  QD_TRY(ensure_correspondent_tallies(c));
  QD_TRY(run_each(c, kSentCopies));
  for (std::string_view s : kScanIndexes) {
    if (auto r = c.execute(s); !r) debug_log("setup: index not created: " + r.error().text);
  }
  return {};
}

}  // namespace qd
