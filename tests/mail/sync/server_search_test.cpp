// Deep search on the servers: which folders it looks in, what it stores and reports (Dovecot),
// a stalled server (the fake), and its share of the account's cached session with the flag
// and move commands.
#include "mail/sync/server_search.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "mail/sync/message_ops.hpp"
#include "mail/sync/sent_spam_sync.hpp"
#include "mail/sync/sync_folder.hpp"
#include "search/message_search.hpp"
#include "support/fake_imap.hpp"
#include "support/imap_limits.hpp"
#include "support/run_task.hpp"
#include "support/sync_harness.hpp"

namespace qd {
namespace {

using namespace std::chrono_literals;
using test::FakeImap;
using test::run_task;

// Account ids no other test of the process uses: the session cache is process-wide.
std::int64_t add_account(test::SyncHarness& h, const std::string& name, const std::string& host,
                         std::uint16_t port, const std::string& email,
                         const std::string& password) {
  static std::atomic<std::int64_t> next{41000};
  const std::int64_t id = next++;
  h.store.exec(
      "INSERT INTO accounts (id, name, email, imap_host, imap_port, smtp_host, smtp_port, "
      "secret_ref) VALUES (?1, ?2, ?3, ?4, ?5, 'smtp.invalid', 465, ?3)",
      {id, name, email, host, std::int64_t(port)});
  EXPECT_TRUE(keyring_set_password(*h.ctx.credentials, email, password).ok());
  return id;
}

std::int64_t add_account(test::SyncHarness& h, const test::Dovecot& dv, const test::MailUser& u,
                         const std::string& name = "Work") {
  return add_account(h, name, dv.host(), dv.port(), u.address, u.password);
}

std::string msg(const std::string& subject, const std::string& message_id,
                const std::string& body = "body") {
  return "From: Sender <s@example.test>\r\nTo: me@example.test\r\nMessage-ID: <" + message_id +
         ">\r\nSubject: " + subject + "\r\nDate: Tue, 01 Dec 2026 10:00:00 +0000\r\n\r\n" + body +
         "\r\n";
}

std::vector<std::string> event_lines(const std::vector<std::pair<std::string, OJson>>& events) {
  std::vector<std::string> out;
  for (const auto& [name, payload] : events) out.push_back(name + " " + payload.dump());
  return out;
}

ServerSearchOptions quick_search() {
  ServerSearchOptions o;
  o.request = 5s;
  o.limits = test::short_imap_limits().client;
  return o;
}

imap::Folder folder(std::string name, imap::FolderKind kind = imap::FolderKind::None) {
  imap::Folder f;
  f.name = std::move(name);
  f.delimiter = "/";
  f.kind = kind;
  return f;
}

TEST(ServerSearch, FolderChoice) {
  using K = imap::FolderKind;
  struct Case {
    std::vector<imap::Folder> listing;
    std::vector<std::string> searched;
  };
  const std::vector<Case> cases = {
      {{folder("INBOX", K::Inbox), folder("[Gmail]"), folder("[Gmail]/Sent Mail", K::Sent),
        folder("[Gmail]/All Mail"), folder("Other/all mail")},
       {"[Gmail]/All Mail"}},
      {{folder("INBOX", K::Inbox), folder("Sent", K::Sent), folder("Deleted Items"),
        folder("Junk-E-Mail"), folder("Entwürfe"), folder("ENTWÜRFE"), folder("Brouillons"),
        folder("Papierkorb"), folder("Corbeille"), folder("Spam"), folder("My Drafts"),
        folder("Recycle Bin"), folder("Old/bin"), folder("Cabinet"), folder("Robin"),
        folder("Binders"), folder("Rubbish", K::Trash), folder("Unsent", K::Drafts),
        folder("Projects")},
       {"INBOX", "Sent", "Cabinet", "Robin", "Binders", "Projects"}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(folders_to_search(c.listing), c.searched);
}

TEST(ServerSearch, ShortQueryIsNoSearchAndNoAccountsOnlyEnd) {
  test::SyncHarness h;
  for (const char* q : {"", "a", "  a \t", "ü", " é "}) {
    auto n = run_task(search_server(h.ctx, q, quick_search()));
    ASSERT_TRUE(n.ok()) << n.error().text;
    EXPECT_EQ(*n, 0u);
  }
  EXPECT_TRUE(h.take_events().empty());
  auto n = run_task(search_server(h.ctx, "ab", quick_search()));
  ASSERT_TRUE(n.ok()) << n.error().text;
  EXPECT_EQ(*n, 0u);
  EXPECT_EQ(event_lines(h.take_events()),
            std::vector<std::string>{R"(search-progress {"done":true,"total":0})"});
}

TEST(ServerSearch, StoresHitsReportsEachFolderAfterItsHitsAndSkipsExcludedFolders) {
  QD_REQUIRE_DOVECOT(dv);
  auto u = dv->new_user();
  for (const char* f : {"Projects", "Cabinet", "Deleted Items", "Entwürfe", "Recycle Bin"}) {
    ASSERT_EQ(dv->doveadm({"mailbox", "create", "-u", u.address, f}), 0) << f;
  }
  ASSERT_TRUE(dv->save(u, "INBOX", msg("needle one", "dup@example.test")));
  ASSERT_TRUE(dv->save(u, "INBOX", msg("needle zero", "zero@example.test")));
  ASSERT_TRUE(dv->save(u, "INBOX", msg("unrelated", "other@example.test")));
  ASSERT_TRUE(dv->save(u, "Projects", msg("needle one again", "dup@example.test")));
  ASSERT_TRUE(dv->save(u, "Projects", msg("needle two", "two@example.test")));
  ASSERT_TRUE(dv->save(u, "Cabinet", msg("found in body", "three@example.test", "a needle")));
  ASSERT_TRUE(dv->save(u, "Sent", msg("needle sent", "sent@example.test")));
  for (const char* f : {"Trash", "Junk", "Drafts", "Deleted Items", "Entwürfe", "Recycle Bin"}) {
    ASSERT_TRUE(dv->save(u, f, msg(std::string("needle in ") + f, std::string(f) + "@x.test")));
  }
  test::SyncHarness h;
  const auto id = add_account(h, *dv, u);
  // A stored copy only has its flags refreshed; a stale row under an old UIDVALIDITY goes.
  h.store.exec(
      "INSERT INTO messages (account_id, folder, uid, subject, snippet, seen) VALUES "
      "(?1, 'INBOX', 2, 'kept', 'kept', 0)",
      {id});
  ASSERT_EQ(
      dv->doveadm({"flags", "add", "-u", u.address, "\\Seen", "mailbox", "INBOX", "uid", "2"}), 0);
  h.store.exec(
      "INSERT INTO folders (account_id, name, remote_name, uid_validity) VALUES "
      "(?1, 'Cabinet', 'Cabinet', 1)",
      {id});
  h.store.exec(
      "INSERT INTO messages (account_id, folder, uid, subject) VALUES "
      "(?1, 'Cabinet', 77, 'stale')",
      {id});

  auto n = run_task(search_server(h.ctx, "  needle ", quick_search()));
  ASSERT_TRUE(n.ok()) << n.error().text;
  EXPECT_EQ(*n, 5u);
  const auto events = h.take_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(event_lines({events.back()}),
            std::vector<std::string>{R"(search-progress {"done":true,"total":5})"});
  // Every folder searched in turn; its hits come just before its progress, whose total
  // already counts them.
  std::vector<std::string> searched;
  std::uint64_t found_sum = 0;
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    const auto& [name, p] = events[i];
    if (name != "search-progress") continue;
    std::vector<std::string> keys;
    for (const auto& [k, v] : p.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"account", "folder", "key", "folderIndex",
                                              "folderTotal", "foundInFolder", "total"}));
    EXPECT_EQ(p["account"], "Work");
    searched.push_back(p["folder"].get<std::string>());
    // The page names the folder by the key the store files it under.
    EXPECT_EQ(p["key"], searched.back() == "Sent"    ? "SENT"
                        : searched.back() == "INBOX" ? "INBOX"
                                                     : searched.back());
    EXPECT_EQ(p["folderIndex"], searched.size());
    EXPECT_EQ(p["folderTotal"], 5);
    const auto found = p["foundInFolder"].get<std::uint64_t>();
    found_sum += found;
    EXPECT_EQ(p["total"], found_sum);
    if (found > 0) {
      ASSERT_GT(i, 0u);
      const auto& [hits, h] = events[i - 1];
      EXPECT_EQ(hits, "search-hits");
      EXPECT_EQ(h["total"], found_sum);
      EXPECT_EQ(h["ids"].size(), found);
    }
  }
  auto sorted = searched;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"Archive", "Cabinet", "INBOX", "Projects", "Sent"}));
  EXPECT_EQ(events.size(), 5u + 4u + 1u);  // one hits event per folder with hits

  // Stored under the store's keys: the Sent folder under SENT, as its synchronisation keeps
  // it, the others under their names; the duplicate once, under the folder searched first
  // (the server's listing order decides).
  const bool inbox_first = std::find(searched.begin(), searched.end(), "INBOX") <
                           std::find(searched.begin(), searched.end(), "Projects");
  EXPECT_EQ(h.text("SELECT group_concat(folder || '/' || subject, '|') FROM (SELECT folder, "
                   "subject FROM messages WHERE account_id=?1 ORDER BY folder, uid)",
                   {id}),
            inbox_first ? "Cabinet/found in body|INBOX/needle one|INBOX/kept|Projects/needle "
                          "two|SENT/needle sent"
                        : "Cabinet/found in body|INBOX/kept|Projects/needle one "
                          "again|Projects/needle two|SENT/needle sent");
  EXPECT_EQ(
      h.count("SELECT seen FROM messages WHERE account_id=?1 AND folder='INBOX' AND uid=2", {id}),
      1);
  EXPECT_EQ(h.text("SELECT snippet || from_addr || from_name || to_addrs || message_id FROM "
                   "messages WHERE folder='Projects'"),
            "needle twos@example.testSenderme@example.test<two@example.test>");
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM folders WHERE account_id=?1 AND uid_validity > 1 AND "
                    "name IN ('INBOX','Projects','Cabinet','SENT','Archive')",
                    {id}),
            5);
  EXPECT_EQ(h.text("SELECT remote_name FROM folders WHERE account_id=?1 AND name='SENT'", {id}),
            "Sent");
  drop_imap_session(id);
}

// After the inbox and Sent were synchronised, deep searches find the same messages again, in
// those folders and as copies elsewhere: each stays one row, under the key its synchronisation
// gave it, and the search of the store lists it once.
TEST(ServerSearch, HitsJoinTheRowsTheSynchronisationsKeep) {
  QD_REQUIRE_DOVECOT(dv);
  auto u = dv->new_user();
  ASSERT_TRUE(dv->save(u, "INBOX", msg("ocean blue paint", "paint@example.test")));
  ASSERT_TRUE(dv->save(u, "Sent", msg("re: ocean blue paint", "reply@example.test")));
  // A copy of the inbox message, and one message kept only here.
  ASSERT_TRUE(dv->save(u, "Archive", msg("ocean blue paint", "paint@example.test")));
  ASSERT_TRUE(dv->save(u, "Archive", msg("blue notes from the ocean", "notes@example.test")));
  test::SyncHarness h;
  const auto id = add_account(h, *dv, u);
  ASSERT_TRUE(run_task(sync_folder("INBOX", id, 50, h.ctx)).ok());
  ASSERT_TRUE(run_task(sync_sent(h.ctx, id)).ok());
  ASSERT_EQ(h.count("SELECT COUNT(*) FROM messages"), 2);
  ASSERT_EQ(h.count("SELECT seen FROM messages WHERE folder='SENT'"), 0);
  ASSERT_EQ(dv->doveadm({"flags", "add", "-u", u.address, "\\Seen", "mailbox", "Sent", "uid", "1"}),
            0);

  const auto rows = [&] {
    return h.text(
        "SELECT group_concat(folder || ':' || message_id, ' ') FROM (SELECT * FROM "
        "messages ORDER BY folder, message_id)");
  };
  const std::string want =
      "Archive:<notes@example.test> INBOX:<paint@example.test> SENT:<reply@example.test>";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto n = run_task(search_server(h.ctx, "ocean blue", quick_search()));
    ASSERT_TRUE(n.ok()) << n.error().text;
    EXPECT_EQ(*n, 3u);
    EXPECT_EQ(rows(), want);
    auto g = h.store.lock();
    auto found = search_messages(g.conn(), "ocean blue", std::nullopt, false);
    ASSERT_TRUE(found.ok()) << found.error().text;
    EXPECT_EQ(found->size(), 3u);
  }
  // The Sent row took the server's flags; the hit found no second Sent folder to keep.
  EXPECT_EQ(h.count("SELECT seen FROM messages WHERE folder='SENT'"), 1);
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM folders WHERE account_id=?1 AND name='Sent'", {id}), 0);

  // A quoted phrase: the notes hold both words, not the phrase.
  h.store.exec("DELETE FROM messages WHERE folder='Archive'");
  auto phrase = run_task(search_server(h.ctx, "\"ocean blue\"", quick_search()));
  ASSERT_TRUE(phrase.ok()) << phrase.error().text;
  EXPECT_EQ(*phrase, 2u);
  EXPECT_EQ(rows(), "INBOX:<paint@example.test> SENT:<reply@example.test>");
  drop_imap_session(id);
}

// Six messages hold the phrase only in their bodies, none of which is stored here: two inbox
// rows the synchronisation stored with their headers, a copy of one in Archive, and mail in
// folders never synchronised. The store's search lists none of them; every hit the deep search
// counts is a stored row, and those rows listed with the search's matches are the six.
TEST(ServerSearch, EveryHitCountedIsAStoredRowTheSearchLists) {
  QD_REQUIRE_DOVECOT(dv);
  auto u = dv->new_user();
  ASSERT_EQ(dv->doveadm({"mailbox", "create", "-u", u.address, "Projects"}), 0);
  const std::string body = "We settled on ocean blue for the hull.";
  ASSERT_TRUE(dv->save(u, "INBOX", msg("hull paint", "hull@example.test", body)));
  ASSERT_TRUE(dv->save(u, "INBOX", msg("dock plan", "dock@example.test", body)));
  ASSERT_TRUE(dv->save(u, "INBOX", msg("weekly status", "status@example.test", "Nothing.")));
  ASSERT_TRUE(dv->save(u, "Archive", msg("hull paint", "hull@example.test", body)));
  ASSERT_TRUE(dv->save(u, "Archive", msg("spring catalogue", "cat@example.test", body)));
  ASSERT_TRUE(dv->save(u, "Archive",
                       msg("harbour notes", "notes@example.test", "Blue skies over the ocean.")));
  for (const char* s : {"supplier visit", "price list", "crew roster"})
    ASSERT_TRUE(dv->save(u, "Projects", msg(s, std::string(s) + "@example.test", body)));
  test::SyncHarness h;
  const auto id = add_account(h, *dv, u);
  ASSERT_TRUE(run_task(sync_folder("INBOX", id, 50, h.ctx)).ok());
  ASSERT_EQ(h.count("SELECT COUNT(*) FROM messages WHERE body_text IS NOT NULL"), 0);

  const std::string query = "\"ocean blue\"";
  const auto listed = [&](const std::vector<std::int64_t>& hits) {
    auto g = h.store.lock();
    auto found = search_with_hits(g.conn(), query, std::nullopt, false, hits);
    EXPECT_TRUE(found.ok()) << found.error().text;
    std::vector<std::string> out;
    if (found.ok())
      for (const auto& m : *found) out.push_back(m.folder + "/" + m.subject);
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(listed({}), std::vector<std::string>{});

  auto n = run_task(search_server(h.ctx, query, quick_search()));
  ASSERT_TRUE(n.ok()) << n.error().text;
  EXPECT_EQ(*n, 6u);
  std::vector<std::int64_t> hits;
  for (const auto& [name, p] : h.take_events())
    if (name == "search-hits")
      for (const auto& i : p["ids"]) hits.push_back(i.get<std::int64_t>());
  EXPECT_EQ(hits.size(), 6u);
  const std::vector<std::string> six = {"INBOX/dock plan",         "INBOX/hull paint",
                                        "Projects/crew roster",    "Projects/price list",
                                        "Projects/supplier visit", "Archive/spring catalogue"};
  auto want = six;
  std::sort(want.begin(), want.end());
  EXPECT_EQ(listed(hits), want);
  // Still headers only: the rows are listed for the server's word, not for text found here.
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM messages WHERE body_text IS NOT NULL"), 0);
  drop_imap_session(id);
}

TEST(ServerSearch, NewestHitsInSetsAndTextBeyondAscii) {
  QD_REQUIRE_DOVECOT(dv);
  auto u = dv->new_user();
  for (int i = 1; i <= 5; ++i) {
    ASSERT_TRUE(dv->save(u, "INBOX", msg("match " + std::to_string(i), "m" + std::to_string(i))));
  }
  ASSERT_TRUE(dv->save(u, "INBOX",
                       "From: k@example.test\r\nSubject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\r\n"
                       "Message-ID: <k@example.test>\r\nContent-Type: text/plain; charset=utf-8\r\n"
                       "Content-Transfer-Encoding: 8bit\r\n\r\nBesuch in Köln\r\n"));
  test::SyncHarness h;
  const auto id = add_account(h, *dv, u);
  auto opt = quick_search();
  opt.hits_per_folder = 3;
  opt.fetch_set = 2;
  auto n = run_task(search_server(h.ctx, "match", opt));
  ASSERT_TRUE(n.ok()) << n.error().text;
  EXPECT_EQ(*n, 3u);
  EXPECT_EQ(h.text("SELECT group_concat(uid) FROM (SELECT uid FROM messages ORDER BY uid)"),
            "3,4,5");

  struct Case {
    const char* query;
    const char* subjects;
  };
  // Each term is a criterion of its own, a quoted phrase one whole: "2" alone is also in the
  // Date header of every message, and quote marks are never searched as characters.
  for (const Case& c :
       {Case{"Köln", "Grüße"}, Case{"grüße", "Grüße"}, Case{"\"match 2\"", "match 2"},
        Case{"2 match", "match 1,match 2,match 3,match 4,match 5"}, Case{"\"2 match\"", "<null>"},
        Case{"\"match\" Köln", "<null>"}, Case{"\"match\" 5", "match 5"},
        Case{"\"\" \"", "<null>"}}) {
    h.store.exec("DELETE FROM messages");
    auto found = run_task(search_server(h.ctx, c.query, quick_search()));
    ASSERT_TRUE(found.ok()) << c.query << ": " << found.error().text;
    EXPECT_EQ(h.text("SELECT group_concat(subject) FROM (SELECT subject FROM messages ORDER BY "
                     "subject)"),
              c.subjects)
        << c.query;
  }
  // A NUL cannot be sent: that account reports nothing.
  h.take_events();
  auto nul = run_task(search_server(h.ctx, std::string("ma\0ch", 5), quick_search()));
  ASSERT_TRUE(nul.ok());
  EXPECT_EQ(*nul, 0u);
  EXPECT_EQ(event_lines(h.take_events()),
            std::vector<std::string>{R"(search-progress {"done":true,"total":0})"});
  drop_imap_session(id);
}

// Runs the tasks together on the run time and waits for all of them.
template <class T>
std::vector<T> run_together(std::vector<rt::Task<T>> tasks) {
  std::vector<std::optional<T>> slots(tasks.size());
  std::atomic<std::size_t> left{tasks.size()};
  std::promise<void> done;
  auto wrap = [&](rt::Task<T> t, std::size_t i) -> rt::Task<void> {
    slots[i].emplace(co_await std::move(t));
    if (--left == 0) done.set_value();
  };
  for (std::size_t i = 0; i < tasks.size(); ++i) rt::spawn(wrap(std::move(tasks[i]), i));
  done.get_future().get();
  std::vector<T> out;
  for (auto& s : slots) out.push_back(std::move(*s));
  return out;
}

TEST(ServerSearch, AStalledServerEndsThatAccountAndFreesItsSession) {
  QD_REQUIRE_DOVECOT(dv);  // for the test CA
  auto [cert, key] = dv->make_cert("127.0.0.1", true);
  // The first connection stalls at the given step; later ones answer.
  auto server_stalling_at = [&](std::string verb, int nth) {
    auto seen = std::make_shared<std::atomic<int>>(0);
    return std::make_unique<FakeImap>(
        cert, key, [verb, nth, seen](const FakeImap::Command& c) -> std::string {
          const std::string ok = c.tag + " OK done\r\n";
          if (c.connection == 0 && c.verb == verb && ++*seen == nth) return FakeImap::kStall;
          if (c.verb == "LIST") {
            return "* LIST () \"/\" INBOX\r\n* LIST () \"/\" Archive\r\n" + ok;
          }
          if (c.verb == "UID SEARCH") return "* SEARCH 1 2 3\r\n" + ok;
          if (c.verb == "UID FETCH") {
            // Sets of two, newest first: "2:3" answers with UID 3 only, then "1".
            const std::string uid = c.line.find("FETCH 1 ") != std::string::npos ? "1" : "3";
            return "* 1 FETCH (UID " + uid +
                   " FLAGS () ENVELOPE (\"Tue, 1 Dec 2026 10:00:00 +0000\" \"kept " + uid +
                   "\" ((\"A\" NIL \"a\" \"example.test\")) NIL NIL NIL NIL NIL NIL \"<k" + uid +
                   "@example.test>\"))\r\n" + ok;
          }
          return "";
        });
  };
  struct Case {
    std::string verb;
    int nth;
    std::vector<std::string> events;
    std::uint64_t total;
  };
  const std::vector<Case> cases = {
      {"LIST", 1, {R"(search-progress {"done":true,"total":0})"}, 0},
      {"SELECT",
       1,
       {R"(search-progress {"account":"Stall","folder":"INBOX","key":"INBOX","folderIndex":1,"folderTotal":2,"foundInFolder":0,"total":0})",
        R"(search-progress {"done":true,"total":0})"},
       0},
      {"UID SEARCH",
       1,
       {R"(search-progress {"account":"Stall","folder":"INBOX","key":"INBOX","folderIndex":1,"folderTotal":2,"foundInFolder":0,"total":0})",
        R"(search-progress {"done":true,"total":0})"},
       0},
      // The first set (UIDs 3, 2) answered, the second (UID 1) stalls: what was kept stays.
      {"UID FETCH",
       2,
       {R"(search-hits {"total":1,"ids":[2]})",
        R"(search-progress {"account":"Stall","folder":"INBOX","key":"INBOX","folderIndex":1,"folderTotal":2,"foundInFolder":1,"total":1})",
        R"(search-progress {"done":true,"total":1})"},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.verb);
    auto server = server_stalling_at(c.verb, c.nth);
    test::SyncHarness h;
    const auto id = add_account(h, "Stall", "127.0.0.1", server->port(), "s@example.test", "pw");
    auto opt = quick_search();
    opt.request = 400ms;
    opt.fetch_set = 2;
    MailOps ops{h.store.db(), h.ctx.credentials, {}};
    ops.limits.client = opt.limits;
    h.store.exec("INSERT INTO messages (account_id, folder, uid, flagged) VALUES (?1,'INBOX',2,0)",
                 {id});

    // The search starts; once it stalls, a star is queued behind it on the same session.
    auto search =
        std::async(std::launch::async, [&] { return run_task(search_server(h.ctx, "kept", opt)); });
    while (true) {
      const auto cmds = server->commands();
      int count = 0;
      for (const auto& cmd : cmds) count += cmd.connection == 0 && cmd.verb == c.verb;
      if (count >= c.nth) break;
      std::this_thread::sleep_for(5ms);
    }
    auto star = run_task(set_flagged(ops, id, "INBOX", 2, true));
    EXPECT_TRUE(star.ok()) << star.error().text;
    auto n = search.get();
    ASSERT_TRUE(n.ok()) << n.error().text;
    EXPECT_EQ(*n, c.total);
    EXPECT_EQ(event_lines(h.take_events()), c.events);
    EXPECT_EQ(h.count("SELECT flagged FROM messages WHERE uid=2"), 1);
    // The star went over a new connection; the stalled one was given up.
    bool stored_on_new = false;
    for (const auto& cmd : server->commands()) {
      if (cmd.verb == "UID STORE") stored_on_new = cmd.connection > 0;
    }
    EXPECT_TRUE(stored_on_new);
    drop_imap_session(id);
  }
}

// A search and the flag and move commands on equal UIDs in two folders, all fired together
// on one account's cached session: each command lands on its own message and every stored hit
// belongs to the folder it is stored under.
TEST(ServerSearch, SharesTheSessionWithoutInterleaving) {
  QD_REQUIRE_DOVECOT(dv);
  auto u = dv->new_user();
  for (const char* s : {"in-1", "in-2", "in-3"}) ASSERT_TRUE(dv->save(u, "INBOX", msg(s, s)));
  for (const char* s : {"ar-1", "ar-2", "ar-3"}) ASSERT_TRUE(dv->save(u, "Archive", msg(s, s)));
  test::SyncHarness h;
  const auto id = add_account(h, *dv, u);
  MailOps ops{h.store.db(), h.ctx.credentials, {}};

  std::vector<rt::Task<Result<void>>> tasks;
  for (int round = 0; round < 3; ++round) {
    tasks.push_back(set_flagged(ops, id, "INBOX", 1, true));
    tasks.push_back(mark_answered(ops, id, "Archive", 1));
  }
  tasks.push_back(mark_read(ops, id, "Archive", 2, true));
  tasks.push_back(archive_message(ops, id, "INBOX", 3));
  tasks.push_back(move_to_inbox(ops, id, "Archive", 3));
  auto search = std::async(std::launch::async, [&] {
    std::vector<rt::Task<Result<std::uint64_t>>> searches;
    for (int i = 0; i < 3; ++i) searches.push_back(search_server(h.ctx, "Sender", quick_search()));
    return run_together(std::move(searches));
  });
  for (const auto& r : run_together(std::move(tasks))) EXPECT_TRUE(r.ok()) << r.error().text;
  for (const auto& r : search.get()) EXPECT_TRUE(r.ok()) << r.error().text;

  auto flags_of = [&](const std::string& folder, const std::string& subject) {
    const std::string listing = dv->fetch(u, "hdr.subject flags", folder);
    const auto at = listing.find("hdr.subject: " + subject);
    if (at == std::string::npos) return std::string("<missing>");
    const auto f = listing.find("flags:", at);
    return listing.substr(f, listing.find('\n', f) - f);
  };
  EXPECT_NE(flags_of("INBOX", "in-1").find("\\Flagged"), std::string::npos);
  EXPECT_EQ(flags_of("INBOX", "in-1").find("\\Answered"), std::string::npos);
  EXPECT_NE(flags_of("Archive", "ar-1").find("\\Answered"), std::string::npos);
  EXPECT_EQ(flags_of("Archive", "ar-1").find("\\Flagged"), std::string::npos);
  EXPECT_NE(flags_of("Archive", "ar-2").find("\\Seen"), std::string::npos);
  EXPECT_EQ(flags_of("INBOX", "in-2").find("\\Seen"), std::string::npos);
  EXPECT_NE(flags_of("Archive", "in-3"), "<missing>");
  EXPECT_NE(flags_of("INBOX", "ar-3"), "<missing>");
  // UIDs 1 and 2 never moved: their hits carry their own folder's messages.
  EXPECT_EQ(h.text("SELECT group_concat(folder || ':' || uid || ':' || subject, ' ') FROM (SELECT "
                   "* FROM messages WHERE uid <= 2 AND folder IN ('INBOX','Archive') ORDER BY "
                   "folder, uid)"),
            "Archive:1:ar-1 Archive:2:ar-2 INBOX:1:in-1 INBOX:2:in-2");
  drop_imap_session(id);
}

}  // namespace
}  // namespace qd
