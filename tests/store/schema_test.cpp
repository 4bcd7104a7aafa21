// The store's file format, checked against the documented tables rather than our own
// CREATE statements.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "store/schema.hpp"
#include "store/setup_store.hpp"
#include "store/store_test_util.hpp"
#include "support/temp_dir.hpp"

namespace qd {
namespace {

using test::strings_of;

// Column notation: "name TYPE [nn] [pk] [=default]"; "=now" is the insert-time Unix time.
struct TableSpec {
  std::string name;
  // Kept in the table's own order, because they are compared as a vector: a column added in the
  // middle or moved is a failure.
  std::vector<std::string> columns;
  std::vector<std::string> uniques;   // comma-joined column lists of UNIQUE constraints
  std::vector<std::string> cascades;  // "column>table" foreign keys, all ON DELETE CASCADE
};

// The tables whose columns, unique constraints and foreign keys are compared one by one. A schema
// change has to be entered here as well, at the same position in the column list. The full-text
// and correspondent tables are absent; HasExactlyTheDocumentedTables adds their names by hand and
// does not look at their columns.
const std::vector<TableSpec>& expected_tables() {
  static const std::vector<TableSpec> t = {
      {"accounts",
       {"id INTEGER pk", "name TEXT nn", "email TEXT nn", "auth_kind TEXT nn ='password'",
        "imap_host TEXT", "imap_port INTEGER =993", "smtp_host TEXT", "smtp_port INTEGER =587",
        "secret_ref TEXT", "created_at INTEGER nn =now", "caldav_url TEXT", "caldav_user TEXT"},
       {"email"},
       {}},
      {"folders",
       {"id INTEGER pk", "account_id INTEGER nn", "name TEXT nn", "remote_name TEXT nn",
        "uid_validity INTEGER", "uid_next INTEGER", "last_synced INTEGER", "listed_count INTEGER",
        "listed_uid_next INTEGER", "highest_modseq INTEGER", "fill_floor INTEGER",
        "removals INTEGER nn =0"},
       {"account_id,name"},
       {"account_id>accounts"}},
      {"messages",
       {"id INTEGER pk",
        "account_id INTEGER nn",
        "folder TEXT nn",
        "uid INTEGER nn",
        "message_id TEXT",
        "subject TEXT",
        "from_name TEXT",
        "from_addr TEXT",
        "to_addrs TEXT",
        "date_ts INTEGER",
        "body_text TEXT",
        "body_html TEXT",
        "snippet TEXT",
        "seen INTEGER nn =0",
        "flagged INTEGER nn =0",
        "answered INTEGER nn =0",
        "has_attach INTEGER nn =0",
        "answered_at INTEGER",
        "embedding BLOB",
        "cc TEXT",
        "bcc TEXT",
        "delivery_report INTEGER nn =0",
        "thread_root TEXT"},
       {"account_id,folder,uid"},
       {"account_id>accounts"}},
      {"calendars",
       {"id INTEGER pk", "account_id INTEGER", "url TEXT nn", "display_name TEXT", "ctag TEXT",
        "last_synced INTEGER", "color TEXT", "writable INTEGER nn =1"},
       {"url"},
       {"account_id>accounts"}},
      {"events",
       {"id INTEGER pk", "calendar_id INTEGER nn", "uid TEXT nn", "etag TEXT", "summary TEXT",
        "start_ts INTEGER", "end_ts INTEGER", "location TEXT", "raw_ical TEXT",
        "all_day INTEGER nn =0", "description TEXT", "meet_url TEXT", "event_color TEXT",
        "gcal_event_id TEXT", "sequence INTEGER", "dtstamp INTEGER", "recurs INTEGER nn =0",
        "whole_read INTEGER nn =0", "recurrence_ts INTEGER"},
       {"calendar_id,uid"},
       {"calendar_id>calendars"}},
      {"settings", {"key TEXT pk", "value TEXT"}, {}, {}},
      {"signatures",
       {"id INTEGER pk", "account_id INTEGER", "lang TEXT nn ='en'", "name TEXT nn", "html TEXT nn",
        "images_json TEXT nn ='[]'", "is_default INTEGER nn =0"},
       {},
       {"account_id>accounts"}},
      {"outbox",
       {"id INTEGER pk", "account_id INTEGER nn", "to_addrs TEXT nn", "cc TEXT", "bcc TEXT",
        "subject TEXT nn =''", "body TEXT nn =''", "html TEXT", "in_reply_to TEXT",
        "attachments_json TEXT nn ='[]'", "send_at INTEGER nn", "status TEXT nn ='pending'",
        "error TEXT", "created_at INTEGER nn =now"},
       {},
       {"account_id>accounts"}},
      {"drafts",
       {"id INTEGER pk", "account_id INTEGER", "to_addrs TEXT nn =''", "cc TEXT", "bcc TEXT",
        "subject TEXT nn =''", "body TEXT nn =''", "html TEXT", "in_reply_to TEXT",
        "attachments_json TEXT nn ='[]'", "updated_at INTEGER nn =now",
        // The files a draft names, held as rows of draft_uploads rather than inline, so a
        // save of its text does not rewrite them.
        "file_ids TEXT nn ='[]'"},
       {},
       {}},
      {"draft_uploads",
       {"id INTEGER pk", "filename TEXT nn", "mime TEXT nn", "data_b64 TEXT nn",
        "created_at INTEGER nn =now"},
       {},
       {}},
      {"snoozed",
       {"id INTEGER pk", "account_id INTEGER nn", "folder TEXT nn", "uid INTEGER nn",
        "message_id TEXT", "until_ts INTEGER nn", "created_at INTEGER nn =now"},
       {"account_id,folder,uid"},
       {}},
      {"todo_hidden",
       {"id INTEGER pk", "account_id INTEGER nn", "folder TEXT nn", "uid INTEGER nn",
        "message_id TEXT", "created_at INTEGER nn =now"},
       {"account_id,folder,uid"},
       {}},
      {"hidden_people", {"email TEXT pk", "created_at INTEGER"}, {}, {}},
      {"leads",
       {"id INTEGER pk", "email TEXT nn", "name TEXT", "company TEXT", "pathway TEXT nn ='general'",
        "status TEXT nn ='new'", "source TEXT", "notes TEXT", "created_at INTEGER nn =now",
        "remote_id TEXT", "follow_up_at INTEGER", "country TEXT", "replied_at INTEGER",
        "outcome TEXT", "agent_draft TEXT", "agent_fit TEXT", "agent_qualification TEXT",
        "quor_lead_id TEXT", "quor_pushed_stage TEXT"},
       {"email"},
       {}},
      {"lead_rejections",
       {"id INTEGER pk", "email TEXT", "domain TEXT", "company TEXT", "reason TEXT nn", "note TEXT",
        "quor_lead_id TEXT", "pushed INTEGER nn =0", "created_at INTEGER nn =now"},
       {},
       {}},
      {"pathways",
       {"id INTEGER pk", "key TEXT nn", "label TEXT nn", "description TEXT nn =''",
        "sort INTEGER nn =0"},
       {"key"},
       {}},
      {"outreach_templates",
       {"id INTEGER pk", "pathway_key TEXT nn", "step INTEGER nn", "day_offset INTEGER nn",
        "subject TEXT nn", "body TEXT nn"},
       {"pathway_key,step"},
       {}},
      {"sequences",
       {"id INTEGER pk", "lead_id INTEGER nn", "pathway TEXT nn", "status TEXT nn ='draft'",
        "created_at INTEGER nn =now", "bounce_kind TEXT", "held TEXT", "found_account INTEGER",
        "found_folder TEXT", "found_uid_validity INTEGER", "found_uid INTEGER"},
       {},
       {}},
      {"sequence_touches",
       {"id INTEGER pk", "sequence_id INTEGER nn", "step INTEGER nn", "day_offset INTEGER nn",
        "subject TEXT nn", "body TEXT nn", "status TEXT nn ='pending'", "send_at INTEGER",
        "sent_at INTEGER", "message_id TEXT"},
       {},
       {}},
      {"auto_drafts",
       {"id INTEGER pk", "account_id INTEGER nn", "folder TEXT nn", "uid INTEGER nn",
        "message_id TEXT", "draft_text TEXT nn =''", "created_at INTEGER nn =now"},
       {"account_id,folder,uid"},
       {}},
      {"email_class",
       {"id INTEGER pk", "account_id INTEGER nn", "folder TEXT nn", "uid INTEGER nn",
        "message_id TEXT", "verdict TEXT nn ='none'", "reason TEXT nn =''",
        "dismissed INTEGER nn =0", "created_at INTEGER nn =now"},
       {"account_id,folder,uid"},
       {}},
      {"followups",
       {"id INTEGER pk", "account_id INTEGER nn", "folder TEXT nn", "uid INTEGER nn",
        "snooze_until INTEGER nn =0", "dismissed INTEGER nn =0", "created_at INTEGER nn =now"},
       {"account_id,folder,uid"},
       {}},
      {"contact_lists", {"id INTEGER pk", "name TEXT nn", "created_at INTEGER nn =now"}, {}, {}},
      {"contact_list_members",
       {"id INTEGER pk", "list_id INTEGER nn", "email TEXT nn", "name TEXT nn =''"},
       {"list_id,email"},
       {"list_id>contact_lists"}},
      {"memories",
       {"id INTEGER pk", "category TEXT nn ='fact'", "subject TEXT nn =''", "text TEXT nn",
        "source TEXT nn =''", "embedding BLOB", "created_at INTEGER nn =now"},
       {"subject,text"},
       {}},
      {"dismissed_events", {"uid TEXT pk", "dismissed_at INTEGER nn =now"}, {}, {}},
      {"templates",
       {"id INTEGER pk", "name TEXT nn", "subject TEXT nn =''", "body TEXT nn =''",
        "updated_at INTEGER nn =now"},
       {},
       {}},
      {"pinned_files",
       {"id INTEGER pk", "filename TEXT nn", "mime TEXT nn =''", "size INTEGER nn =0",
        "data_b64 TEXT nn", "created_at INTEGER nn =now"},
       {},
       {}},
      {"rules",
       {"id INTEGER pk", "name TEXT nn =''", "enabled INTEGER nn =1", "match_field TEXT nn ='from'",
        "match_op TEXT nn ='contains'", "match_value TEXT nn =''", "action TEXT nn ='read'",
        "sort_order INTEGER nn =0", "created_at INTEGER nn =now"},
       {},
       {}},
      {"tolvin_drafts",
       {"id INTEGER pk", "account_id INTEGER", "kind TEXT nn ='reply'", "provider TEXT",
        "model TEXT", "prompt TEXT nn =''", "thread_text TEXT nn =''", "draft_text TEXT nn =''",
        "final_text TEXT", "inserted INTEGER nn =0", "sent INTEGER nn =0",
        "created_at INTEGER nn =now", "sent_at INTEGER"},
       {},
       {}},
      // Message vectors by message id, beside the messages rather than in their rows.
      {"message_vectors",
       {"message_id INTEGER pk", "embedding BLOB nn"},
       {},
       {"message_id>messages"}},
      {"spam_feedback",
       {"id INTEGER pk", "account_id INTEGER", "folder TEXT nn =''", "uid INTEGER",
        "message_id TEXT", "from_addr TEXT nn =''", "subject TEXT nn =''",
        "verdict TEXT nn ='spam'", "created_at INTEGER nn =now"},
       {},
       {}},
      // Sent copies waiting for the server, the very bytes that went out.
      {"sent_copies",
       {"id INTEGER pk", "account_id INTEGER nn", "message_id TEXT nn =''", "raw BLOB nn",
        "tries INTEGER nn =0", "next_try_at INTEGER nn =0", "last_error TEXT",
        "created_at INTEGER nn =now"},
       {},
       {"account_id>accounts"}},
  };
  return t;
}

// index -> "table(col, col DESC)" plus " WHERE" for a partial index.
const std::map<std::string, std::string>& expected_indexes() {
  // The text must equal what HasExactlyTheDocumentedIndexes builds from the live store. NULL
  // stands for a key that is an expression, and " WHERE" says only that the index has a condition,
  // not which one, so a changed expression or condition goes unnoticed by this map.
  static const std::map<std::string, std::string> m = {
      {"idx_msg_list", "messages(account_id, folder, date_ts DESC)"},
      {"idx_msg_unseen", "messages(account_id, folder, seen)"},
      {"idx_msg_inbox_unseen", "messages(account_id, uid) WHERE"},
      {"idx_msg_delivery_reports", "messages(folder, date_ts) WHERE"},
      {"idx_msg_thread_root", "messages(thread_root) WHERE"},
      {"idx_events_time", "events(start_ts)"},
      // A series' rows, the moved occurrences' rows, and the expression end_ts - start_ts.
      {"idx_events_series", "events(start_ts) WHERE"},
      {"idx_events_occurrences", "events(calendar_id, uid, recurrence_ts) WHERE"},
      {"idx_events_length", "events(NULL)"},
      {"idx_outbox_due", "outbox(status, send_at)"},
      {"idx_snoozed_due", "snoozed(until_ts)"},
      {"idx_rej_email", "lead_rejections(email)"},
      {"idx_rej_domain", "lead_rejections(domain)"},
      {"idx_touch_seq", "sequence_touches(sequence_id)"},
      {"idx_msg_sender", "messages(account_id, folder, from_addr, date_ts)"},
      {"idx_tolvin_drafts_time", "tolvin_drafts(created_at DESC)"},
      {"idx_spam_feedback_from", "spam_feedback(from_addr)"},
      {"idx_spam_feedback_time", "spam_feedback(created_at DESC)"},
      // Answers "has a vector of this length" and the count without reading the vectors; the
      // second key is the expression length(embedding).
      {"idx_message_vectors_length", "message_vectors(message_id, NULL)"},
      // The first key is the expression date_ts IS NULL, which has no column name.
      {"idx_msg_recent", "messages(NULL, date_ts DESC)"},
      {"idx_msg_people",
       "messages(NULL, date_ts, folder, answered, account_id, uid, answered_at, from_addr, "
       "from_name, to_addrs, subject)"},
      {"idx_msg_todo",
       "messages(date_ts DESC, account_id, uid, folder, seen, answered, from_addr) WHERE"},
      {"idx_leads_email_lower", "leads(NULL)"},
      {"idx_rej_email_lower", "lead_rejections(NULL)"},
      {"idx_sightings_address", "correspondent_sightings(address)"},
      {"idx_sent_copies_due", "sent_copies(next_try_at)"},
  };
  return m;
}

// Turns the short notation into the text that live_columns produces. "imap_port INTEGER =993"
// becomes "imap_port INTEGER default 993", "created_at INTEGER nn =now" becomes "created_at
// INTEGER notnull default strftime('%s','now')", and "id INTEGER pk" becomes "id INTEGER pk
// default -".
std::string normalise_column(const std::string& decl) {
  std::istringstream in(decl);
  std::string name, type, word, out;
  in >> name >> type;
  bool nn = false, pk = false;
  std::string dflt = "-";
  // Words are split at white space, so a default written in the notation cannot contain a space. A
  // word that is none of the known ones is taken as a default and loses its first character, the
  // equals sign.
  while (in >> word) {
    if (word == "nn")
      nn = true;
    else if (word == "pk")
      pk = true;
    else if (word == "=now")
      dflt = "strftime('%s','now')";
    else
      dflt = word.substr(1);
  }
  // The order of the parts and the "-" for a missing default must stay the same as in the SQL of
  // live_columns, or every table would differ.
  return name + " " + type + (nn ? " notnull" : "") + (pk ? " pk" : "") + " default " + dflt;
}

std::vector<std::string> live_columns(sql::Connection& c, const std::string& table) {
  // The name notnull is quoted because NOTNULL is also an SQLite operator. pk holds the column's
  // position within the primary key, so any value but zero counts as true. dflt_value is the
  // source text of the default, which is why text defaults in the table specs keep their single
  // quotes.
  return strings_of(c,
                    "SELECT name || ' ' || type || CASE WHEN \"notnull\" THEN ' notnull' "
                    "ELSE '' END || CASE WHEN pk THEN ' pk' ELSE '' END || ' default ' || "
                    "COALESCE(dflt_value, '-') FROM pragma_table_info('" +
                        table + "') ORDER BY cid");
}

std::set<std::string> live_uniques(sql::Connection& c, const std::string& table) {
  std::set<std::string> out;
  // Origin 'u' picks the indexes SQLite makes for UNIQUE constraints. Those made by CREATE INDEX
  // have origin 'c' and those of a primary key 'pk', so settings, whose key is a TEXT primary key,
  // has no entry here.
  for (const auto& idx :
       strings_of(c, "SELECT name FROM pragma_index_list('" + table + "') WHERE origin = 'u'")) {
    // The inner query sorts by seqno so that the names are joined in the order of the constraint,
    // for example "account_id,folder,uid", the form used in TableSpec.
    auto cols = strings_of(c,
                           "SELECT group_concat(name, ',') FROM (SELECT name FROM "
                           "pragma_index_info('" +
                               idx + "') ORDER BY seqno)");
    out.insert(cols.empty() ? "" : cols[0]);
  }
  return out;
}

std::set<std::string> live_cascades(sql::Connection& c, const std::string& table) {
  // Builds strings such as "account_id>accounts:id:CASCADE". The column names from, table and to
  // are SQL keywords and need their quotes.
  auto v = strings_of(c,
                      "SELECT \"from\" || '>' || \"table\" || ':' || \"to\" || ':' || "
                      "on_delete FROM pragma_foreign_key_list('" +
                          table + "')");
  // A set, because the order in which SQLite lists foreign keys is not part of what is checked.
  return {v.begin(), v.end()};
}

// Opens a new store in a temporary directory for every test. SetUp only proves that the store
// opens and can be locked; the guard the tests work through is taken at the first call of conn()
// and held until TearDown, so all statements of a test go through the same guard.
class FreshStore : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = setup_store(dir_.path() / "data");
    ASSERT_TRUE(db.ok()) << app_error_display(db.error());
    db_ = *db;
    // A trial lock, released at the end of SetUp. It lets conn_guard dereference the result of its
    // own lock without a check.
    auto g = db_->lock();
    ASSERT_TRUE(g.ok());
  }
  sql::Connection& conn() { return *conn_guard(); }
  DbGuard& conn_guard() {
    // Taken once and then kept, so the reference conn() returns stays usable for the rest of the
    // test. Later calls find guard_ filled and do not lock again.
    if (!guard_) guard_.emplace(std::move(*db_->lock()));
    return *guard_;
  }
  void TearDown() override {
    // The guard goes first, so that the lock is given back while the Db it came from still exists.
    guard_.reset();
    db_.reset();
  }

  // Must stay declared before appdata_, whose initializer calls dir_.path(). Members are destroyed
  // in reverse, so the directory outlives the environment setting that names it.
  test::TempDir dir_;
  test::ScopedEnv appdata_{"APPDATA", dir_.path().c_str()};
  std::shared_ptr<Db> db_;
  std::optional<DbGuard> guard_;
};

TEST_F(FreshStore, HasExactlyTheDocumentedTables) {
  std::set<std::string> want;
  for (const auto& t : expected_tables()) want.insert(t.name);
  want.insert("msg_fts");
  want.insert("msg_words");
  want.insert("msg_word_terms");
  // The correspondent tallies kept between reads, with their triggers' notes.
  want.insert("correspondent_changes");
  want.insert("correspondent_sightings");
  want.insert("correspondent_tallies");
  want.insert("contact_texts");
  want.insert("correspondent_mark");
  // The 33 tables of expected_tables, the three msg_ names and the five of the correspondents. A
  // set swallows repeats, so a name entered twice would show up here as a smaller count.
  ASSERT_EQ(want.size(), 41u);
  // The underscore is a wildcard in LIKE and is escaped, so that only names starting with
  // "sqlite_" are left out. The two substr tests drop the helper tables that full-text tables keep
  // under their own name and an underscore. msg_word_terms passes, because its first ten
  // characters are "msg_word_t", not "msg_words_".
  auto live = strings_of(conn(),
                         "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE "
                         "'sqlite!_%' ESCAPE '!' AND substr(name, 1, 8) <> 'msg_fts_' AND "
                         "substr(name, 1, 10) <> 'msg_words_'");
  EXPECT_EQ(std::set<std::string>(live.begin(), live.end()), want);
  // The full-text triggers belong to the backfill, not to the schema; one trigger here takes
  // a message's vector with it where foreign keys are off, two keep the correspondents'
  // tallies and contact texts as mail is moved, renamed or deleted, one counts each folder's
  // removed rows for the synchronisations reading meanwhile. None fires on an insert into
  // messages: storing mail keeps no statement journal.
  EXPECT_EQ(strings_of(conn(),
                       "SELECT name FROM sqlite_master WHERE type IN ('trigger','view') "
                       "ORDER BY name"),
            (std::vector<std::string>{"correspondents_ad", "correspondents_au",
                                      "folder_removals_ad", "message_vectors_ad"}));
}

// A store that had the Sent stand-ins' insert trigger loses it when it is opened.
TEST(StoreMigration, TheInsertTriggerOnMessagesIsDropped) {
  test::TempDir dir;
  test::ScopedEnv appdata{"APPDATA", dir.path().c_str()};
  {
    // The inner block ends before the store is opened again, which releases this guard and handle.
    // The second setup_store then meets a store that already has the trigger on disk.
    auto db = setup_store(dir.path() / "data");
    ASSERT_TRUE(db.ok()) << app_error_display(db.error());
    auto g = (*db)->lock();
    // Puts the trigger in by hand, so that the second opening has something to remove.
    ASSERT_TRUE(g->conn()
                    .execute("CREATE TRIGGER sent_copy_arrived AFTER INSERT ON messages WHEN "
                             "new.folder = 'SENT' AND new.uid > 0 BEGIN DELETE FROM messages "
                             "WHERE account_id = new.account_id AND folder = 'SENT' AND uid < 0 "
                             "AND message_id = new.message_id; END")
                    .ok());
  }
  auto db = setup_store(dir.path() / "data");
  ASSERT_TRUE(db.ok()) << app_error_display(db.error());
  auto g = (*db)->lock();
  // Looks for the wording of the stored CREATE TRIGGER text rather than one trigger name, so an
  // insert trigger on messages written this way is counted whatever it is called.
  EXPECT_EQ(g->conn()
                .query_scalar<std::int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE type = "
                                            "'trigger' AND tbl_name = 'messages' AND sql LIKE "
                                            "'%INSERT ON messages%'")
                .value(),
            0);
}

TEST_F(FreshStore, ColumnsMatchTheDocumentedTablesInOrder) {
  for (const auto& t : expected_tables()) {
    SCOPED_TRACE(t.name);
    std::vector<std::string> want;
    for (const auto& c : t.columns) want.push_back(normalise_column(c));
    // Compared as vectors, so order counts; the unique constraints and foreign keys below are
    // compared as sets.
    EXPECT_EQ(live_columns(conn(), t.name), want);
    EXPECT_EQ(live_uniques(conn(), t.name),
              std::set<std::string>(t.uniques.begin(), t.uniques.end()));
    std::set<std::string> fks;
    // Each expected foreign key refers to the id column and cascades, so the specs leave both out:
    // "account_id>accounts" becomes "account_id>accounts:id:CASCADE" to match live_cascades.
    for (const auto& f : t.cascades) fks.insert(f + ":id:CASCADE");
    EXPECT_EQ(live_cascades(conn(), t.name), fks);
  }
}

TEST_F(FreshStore, HasExactlyTheDocumentedIndexes) {
  std::map<std::string, std::string> live;
  // Origin 'c' keeps only indexes made by CREATE INDEX; those behind UNIQUE constraints are
  // checked through live_uniques. The three values come back as one string, so they are joined
  // with '|' and split again below.
  for (const auto& row :
       strings_of(conn(),
                  "SELECT m.name || '|' || m.tbl_name || '|' || l.partial FROM "
                  "sqlite_master m JOIN pragma_index_list(m.tbl_name) l ON l.name = m.name "
                  "WHERE m.type = 'index' AND l.origin = 'c'")) {
    std::istringstream in(row);
    std::string name, table, partial;
    std::getline(in, name, '|');
    std::getline(in, table, '|');
    std::getline(in, partial, '|');
    auto cols = strings_of(conn(),
                           "SELECT name || CASE WHEN \"desc\" THEN ' DESC' ELSE '' END "
                           "FROM pragma_index_xinfo('" +
                               name + "') WHERE key ORDER BY seqno");
    std::string desc = table + "(";
    for (std::size_t i = 0; i < cols.size(); ++i) desc += (i ? ", " : "") + cols[i];
    desc += ")";
    if (partial == "1") desc += " WHERE";
    live[name] = desc;
  }
  // Comparing whole maps reports a missing index, an extra one and a changed definition alike.
  EXPECT_EQ(live, expected_indexes());
}

// Joins the detail column of the query plan, the fourth one, into one string in which the tests
// search for index names. A statement that cannot be explained is recorded as a failure and gives
// an empty string, so a search for an index name fails as well.
std::string plan_of(sql::Connection& c, const std::string& query) {
  auto details = c.query_map("EXPLAIN QUERY PLAN " + query, {},
                             [](const sql::Row& r) { return r.get<std::string>(3); });
  EXPECT_TRUE(details.ok()) << app_error_display(details.error());
  std::string out;
  if (details)
    for (const auto& d : *details) out += d + "; ";
  return out;
}

TEST_F(FreshStore, PartialIndexServesOnlyUnreadInboxQueries) {
  // The partial index carries exactly the inbox-unread condition ...
  ASSERT_TRUE(conn().execute("INSERT INTO accounts (name, email) VALUES ('A', 'a@x.test')").ok());
  // Odd uids go to INBOX and even ones to SENT; every third uid is seen. That mixes rows inside
  // and outside the partial index's condition.
  for (int uid = 1; uid <= 40; ++uid) {
    ASSERT_TRUE(conn()
                    .execute("INSERT INTO messages (account_id, folder, uid, date_ts, seen) "
                             "VALUES (1, ?1, ?2, ?3, ?4)",
                             {uid % 2 ? "INBOX" : "SENT", uid, 1000 + uid, uid % 3 == 0})
                    .ok());
  }
  // INDEXED BY makes SQLite refuse the statement when the index cannot serve it, so success alone
  // shows that the query's condition implies the index's own.
  auto unread = conn().query_scalar<std::int64_t>(
      "SELECT COUNT(*) FROM messages INDEXED BY idx_msg_inbox_unseen WHERE folder = 'INBOX' AND "
      "seen = 0");
  ASSERT_TRUE(unread.ok()) << app_error_display(unread.error());
  auto plain = conn().query_scalar<std::int64_t>(
      "SELECT COUNT(*) FROM messages NOT INDEXED WHERE folder = 'INBOX' AND seen = 0");
  ASSERT_TRUE(plain.ok());
  // NOT INDEXED reads the table itself and is the reference. Of the 20 odd uids, seven are
  // multiples of three (3, 9, 15, 21, 27, 33, 39) and therefore seen, so both counts are 13.
  EXPECT_EQ(*unread, *plain);

  // ... and the inbox list keeps the date-ordered index rather than sorting.
  const std::string list_plan =
      plan_of(conn(),
              "SELECT id FROM messages WHERE account_id = 1 AND folder = 'INBOX' ORDER BY "
              "date_ts DESC LIMIT 50");
  EXPECT_NE(list_plan.find("idx_msg_list"), std::string::npos) << list_plan;
  // SQLite names a temporary B-tree in the plan when it has to sort. Its absence shows that the
  // rows already come out of the index by date, and the LIMIT can stop the reading early.
  EXPECT_EQ(list_plan.find("TEMP B-TREE"), std::string::npos) << list_plan;
  // Either index of unread inbox mail will do (the to-do one also carries the date order).
  const std::string count_plan =
      plan_of(conn(), "SELECT id, subject FROM messages WHERE folder = 'INBOX' AND seen = 0");
  EXPECT_TRUE(count_plan.find("idx_msg_inbox_unseen") != std::string::npos ||
              count_plan.find("idx_msg_todo") != std::string::npos)
      << count_plan;
}

TEST_F(FreshStore, AddressLookupsOfTheLeadSynchronisationUseIndexes) {
  // An index on an expression is used only when the query contains the same expression, so
  // lower(email) here has to match the index definition.
  const std::string lead_plan =
      plan_of(conn(), "SELECT id FROM leads WHERE lower(email) = 'a@b' ORDER BY id LIMIT 1");
  EXPECT_NE(lead_plan.find("idx_leads_email_lower"), std::string::npos) << lead_plan;
  // The two sides of the OR look at different columns. SQLite can avoid a full scan only if each
  // side has an index of its own, which is why both names are required in the plan.
  const std::string rejection_plan =
      plan_of(conn(),
              "SELECT EXISTS(SELECT 1 FROM lead_rejections WHERE lower(email)='a@b' OR "
              "(domain IS NOT NULL AND domain='b'))");
  EXPECT_NE(rejection_plan.find("idx_rej_email_lower"), std::string::npos) << rejection_plan;
  EXPECT_NE(rejection_plan.find("idx_rej_domain"), std::string::npos) << rejection_plan;
}

TEST_F(FreshStore, FullTextIndexIsExternalPositionlessTrigramOverMessages) {
  // The column order matters besides the names: values of an FTS5 table are addressed by position
  // in functions such as bm25 and highlight.
  EXPECT_EQ(strings_of(conn(), "SELECT name FROM pragma_table_info('msg_fts') ORDER BY cid"),
            (std::vector<std::string>{"from_name", "from_addr", "subject", "snippet", "body_text",
                                      "to_addrs", "cc"}));
  ASSERT_TRUE(conn().execute("INSERT INTO accounts (name, email) VALUES ('A', 'a@x.test')").ok());
  // The id is given explicitly because it is the rowid that the full-text index reports; the
  // searches below expect 77.
  ASSERT_TRUE(conn()
                  .execute("INSERT INTO messages (id, account_id, folder, uid, from_addr, subject, "
                           "cc) VALUES (77, 1, 'INBOX', 5, 'buyer@wholesale.test', 'Quotation', "
                           "'ops@partner.test')")
                  .ok());
  // External content: nothing is indexed until the index is built from `messages`.
  ASSERT_TRUE(conn().execute("INSERT INTO msg_fts(msg_fts) VALUES ('rebuild')").ok());
  // No positions: a term is looked up as the AND of its trigrams, any case.
  for (const char* term :
       {"\"ole\" AND \"les\" AND \"sal\"", "\"UOT\" AND \"tat\"", "\"r.t\" AND \"ner\""}) {
    SCOPED_TRACE(term);
    // Each term aims at another column: "ole", "les" and "sal" occur in the sender's
    // wholesale.test, "uot" and "tat" in the subject Quotation, "r.t" and "ner" in the
    // partner.test of cc. The second is partly in capitals to show that case does not matter.
    auto ids = strings_of(
        conn(),
        std::string("SELECT CAST(rowid AS TEXT) FROM msg_fts WHERE msg_fts MATCH '") + term + "'");
    EXPECT_EQ(ids, std::vector<std::string>{"77"});
  }
  // Six characters split into the trigrams ole, les, esa and sal, which FTS5 would have to find
  // next to each other. The query is an error here, not an empty answer, so callers must build the
  // AND form.
  EXPECT_FALSE(conn().execute("SELECT rowid FROM msg_fts WHERE msg_fts MATCH '\"olesal\"'").ok())
      << "a phrase needs positions";
  EXPECT_TRUE(
      strings_of(conn(), "SELECT name FROM sqlite_master WHERE name = 'msg_fts_content'").empty())
      << "an external-content index keeps no copy of the text";
}

TEST_F(FreshStore, ForeignKeysCascadeFromAccounts) {
  auto& c = conn();
  // Ids are written out here and for the calendar, so that the rows below can name their parents
  // as 1 and 3.
  ASSERT_TRUE(c.execute("INSERT INTO accounts (id, name, email) VALUES (1, 'A', 'a@x.test')").ok());
  ASSERT_TRUE(
      c.execute("INSERT INTO messages (account_id, folder, uid) VALUES (1, 'INBOX', 1)").ok());
  ASSERT_TRUE(
      c.execute("INSERT INTO outbox (account_id, to_addrs, send_at) VALUES (1, 'b@y', 5)").ok());
  ASSERT_TRUE(c.execute("INSERT INTO calendars (id, account_id, url) VALUES (3, 1, 'u')").ok());
  ASSERT_TRUE(c.execute("INSERT INTO events (calendar_id, uid) VALUES (3, 'e1')").ok());
  ASSERT_TRUE(
      c.execute("INSERT INTO signatures (account_id, name, html) VALUES (1, 's', '<p>')").ok());
  // Enforced: a row naming a missing account is refused.
  auto bad = c.execute("INSERT INTO messages (account_id, folder, uid) VALUES (9, 'INBOX', 1)");
  // Checks both that the row is refused and how the error is worded for display. Without
  // enforcement the insert would succeed, and the cascade below would not run either.
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(app_error_display(bad.error()), "database error: FOREIGN KEY constraint failed");

  // One delete has to empty all five tables. The event does not name the account at all: it goes
  // in a second step, when its calendar 3 is removed.
  ASSERT_TRUE(c.execute("DELETE FROM accounts WHERE id = 1").ok());
  for (const char* table : {"messages", "outbox", "calendars", "events", "signatures"}) {
    SCOPED_TRACE(table);
    // A table name cannot be a bound parameter, so it is put into the text; the names come from
    // the fixed list above.
    auto n = c.query_scalar<std::int64_t>(std::string("SELECT COUNT(*) FROM ") + table);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(*n, 0);
  }
}

TEST_F(FreshStore, ConnectionSettings) {
  auto& c = conn();
  // Write-ahead logging is recorded in the database file, while the other settings below belong to
  // the connection and have to be made each time one is opened.
  EXPECT_EQ(*c.query_scalar<std::string>("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(*c.query_scalar<std::int64_t>("PRAGMA synchronous"), 1);  // NORMAL
  // SQLite normally leaves foreign keys off for a new connection; the cascades in the table specs
  // work only while this is 1.
  EXPECT_EQ(*c.query_scalar<std::int64_t>("PRAGMA foreign_keys"), 1);
  // In bytes: 4 * 1024 * 1024, or 4 MiB. It bounds the size of the log file left behind after a
  // reset, not how far the log may grow during a transaction.
  EXPECT_EQ(*c.query_scalar<std::int64_t>("PRAGMA journal_size_limit"), 4194304);
  // In milliseconds, so a statement that meets another connection's lock keeps trying for about
  // five seconds before it reports that the database is busy.
  EXPECT_EQ(*c.query_scalar<std::int64_t>("PRAGMA busy_timeout"), 5000);
}

}  // namespace
}  // namespace qd
