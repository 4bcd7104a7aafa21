// A synchronisation of a folder leaves the store a copy of it: mail that arrived beyond the
// page, marks set on another device, and never a row written back that an action removed
// while the page was on its way.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <sstream>
#include <thread>

#include "mail/account/mail_credentials.hpp"
#include "mail/sync/folder_state.hpp"
#include "mail/sync/message_ops.hpp"
#include "mail/sync/sent_spam_sync.hpp"
#include "mail/sync/sync_folder.hpp"
#include "support/fake_imap.hpp"
#include "support/run_task.hpp"
#include "support/sync_harness.hpp"
#include "worker/background_worker.hpp"

namespace qd {
namespace {

using test::FakeImap;
using test::mail;
using test::run_task;

std::vector<std::string> keeps_up_mails(int from, int n) {
  std::vector<std::string> out;
  for (int i = from; i < from + n; ++i)
    out.push_back(mail("a@example.com", "mail " + std::to_string(i)));
  return out;
}

std::int64_t keeps_up_server_count(const test::Dovecot& dv, const test::MailUser& u) {
  std::string out;
  dv.doveadm({"-f", "flow", "mailbox", "status", "-u", u.address, "messages", "INBOX"}, &out);
  const auto eq = out.find('=');
  return eq == std::string::npos ? -1 : std::stoll(out.substr(eq + 1));
}

// The names of the events, and the folders each "inbox-updated" names.
std::vector<std::string> keeps_up_events(test::SyncHarness& h) {
  std::vector<std::string> out;
  for (auto& [name, payload] : h.take_events()) {
    if (name == "inbox-updated") {
      out.push_back(name + " " + payload.dump());
    } else if (name == "new-mail") {
      out.push_back(name + " " + std::to_string(payload["count"].get<std::uint64_t>()));
    }
  }
  return out;
}

// The folders the "inbox-updated" events name, in order; one the server no longer has is
// marked " gone".
std::vector<std::string> named_folders(test::SyncHarness& h) {
  std::vector<std::string> named;
  for (const auto& [name, payload] : h.take_events()) {
    if (name != "inbox-updated") continue;
    for (const auto& f : payload["folders"])
      named.push_back(f["folder"].get<std::string>() + (f["gone"].get<bool>() ? " gone" : ""));
  }
  return named;
}

// Mail that arrived while the program was closed, or between two worker rounds, is stored
// whole by the next run, however far beyond its page; a first run of an empty folder takes
// the newest page only, and later runs never reach below it.
TEST(StoreKeepsUp, NewMailBeyondThePageIsStoredWhole) {
  QD_REQUIRE_DOVECOT(dv);
  struct Case {
    const char* name;
    int before;  // on the server at the first run
    std::uint32_t first_page;
    int arrive;  // between the runs
    std::uint32_t page;
    MarksRead marks;
    std::int64_t stored;  // rows after the second run
  };
  const std::vector<Case> cases = {
      {"closed while 400 arrived", 50, 300, 400, 300, MarksRead::Always, 450},
      {"100 between two worker rounds", 200, 60, 100, 60, MarksRead::WithCondstore, 160},
      // Three steps beyond the page, each written while the next is read.
      {"1,200 while closed", 100, 60, 1200, 60, MarksRead::WithCondstore, 1260},
      {"nothing arrived", 100, 30, 0, 30, MarksRead::Always, 30},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto u = dv->new_user();
    test::SyncHarness h;
    const auto id = h.account(*dv, u);
    ASSERT_TRUE(dv->save_all(u, "INBOX", keeps_up_mails(0, k.before)));
    auto first = run_task(sync_folder_run("INBOX", id, k.first_page, h.ctx));
    ASSERT_TRUE(first.ok()) << first.error().text;
    h.take_events();
    if (k.arrive > 0) {
      ASSERT_TRUE(dv->save_all(u, "INBOX", keeps_up_mails(k.before, k.arrive)));
    }

    auto run = run_task(sync_folder_run("INBOX", id, k.page, h.ctx, {}, k.marks));
    ASSERT_TRUE(run.ok()) << run.error().text;
    EXPECT_EQ(run->fresh, std::uint64_t(k.arrive));
    EXPECT_EQ(h.count("SELECT COUNT(*) FROM messages WHERE folder='INBOX'"), k.stored);
    EXPECT_EQ(h.count("SELECT COUNT(DISTINCT uid) FROM messages WHERE folder='INBOX'"), k.stored);
    // Everything from the first run's page up is the server's newest, without a gap.
    EXPECT_EQ(h.count("SELECT MAX(uid) - MIN(uid) + 1 FROM messages WHERE folder='INBOX'"),
              k.stored);
    EXPECT_EQ(h.count("SELECT MAX(uid) FROM messages WHERE folder='INBOX'"),
              keeps_up_server_count(*dv, u));
    const std::string changed =
        R"(inbox-updated {"changed":true,"accounts":[],"folders":[{"account_id":)" +
        std::to_string(id) + R"(,"folder":"INBOX","gone":false}]})";
    if (k.arrive > 0) {
      EXPECT_EQ(keeps_up_events(h),
                (std::vector<std::string>{changed, "new-mail " + std::to_string(k.arrive)}));
    } else {
      EXPECT_TRUE(keeps_up_events(h).empty());
    }
  }
}

// Read and star marks set elsewhere on messages outside the page reach the store: on a
// server with CONDSTORE in the worker's round too, and a folder that did not change asks
// nothing more and says nothing.
TEST(StoreKeepsUp, MarksSetElsewhereOutsideThePageArrive) {
  QD_REQUIRE_DOVECOT(dv);
  auto u = dv->new_user();
  test::SyncHarness h;
  const auto id = h.account(*dv, u);
  ASSERT_TRUE(dv->save_all(u, "INBOX", keeps_up_mails(0, 100)));
  ASSERT_TRUE(run_task(sync_folder_run("INBOX", id, 300, h.ctx)).ok());
  h.take_events();

  // On a phone: 5 read, 7 starred, 9 answered; all far below a page of 10.
  for (const auto& [flag, uid] : std::vector<std::pair<std::string, std::string>>{
           {"\\Seen", "5"}, {"\\Flagged", "7"}, {"\\Answered", "9"}}) {
    ASSERT_EQ(dv->doveadm({"flags", "add", "-u", u.address, flag, "mailbox", "INBOX", "uid", uid}),
              0);
  }
  auto run = run_task(sync_folder_run("INBOX", id, 10, h.ctx, {}, MarksRead::WithCondstore));
  ASSERT_TRUE(run.ok()) << run.error().text;
  EXPECT_EQ(run->fresh, 0u);
  EXPECT_EQ(run->marks, 3u);
  EXPECT_EQ(h.text("SELECT group_concat(uid || ':' || seen || flagged || answered) FROM (SELECT * "
                   "FROM messages WHERE seen + flagged + answered > 0 ORDER BY uid)"),
            "5:100,7:010,9:001");
  EXPECT_EQ(keeps_up_events(h),
            (std::vector<std::string>{
                R"(inbox-updated {"changed":true,"accounts":[],"folders":[{"account_id":)" +
                std::to_string(id) + R"(,"folder":"INBOX","gone":false}]})"}));

  // Taken back elsewhere, then a round with nothing new. Only the row that changed is
  // written: the page's rows, as the server has them, are left alone.
  h.store.exec("CREATE TABLE rewritten (uid INTEGER)");
  h.store.exec(
      "CREATE TRIGGER rewritten_au AFTER UPDATE ON messages BEGIN INSERT INTO rewritten VALUES "
      "(new.uid); END");
  ASSERT_EQ(
      dv->doveadm({"flags", "remove", "-u", u.address, "\\Seen", "mailbox", "INBOX", "uid", "5"}),
      0);
  auto back = run_task(sync_folder_run("INBOX", id, 10, h.ctx, {}, MarksRead::WithCondstore));
  ASSERT_TRUE(back.ok()) << back.error().text;
  EXPECT_EQ(back->marks, 1u);
  EXPECT_EQ(h.count("SELECT seen FROM messages WHERE uid=5"), 0);
  EXPECT_EQ(h.text("SELECT group_concat(uid) FROM rewritten"), "5");
  h.take_events();
  auto quiet = run_task(sync_folder_run("INBOX", id, 10, h.ctx, {}, MarksRead::WithCondstore));
  ASSERT_TRUE(quiet.ok()) << quiet.error().text;
  EXPECT_EQ(quiet->marks, 0u);
  EXPECT_TRUE(keeps_up_events(h).empty());
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM rewritten"), 1);
}

// A server without CONDSTORE: the opened folder, the Sent and Spam views and ↻ fetch the
// flags of every stored UID as compact ranges, from the folder as the server names it; the
// worker's round does not.
TEST(StoreKeepsUp, WithoutCondstoreTheStoredUidsFlagsAreFetched) {
  QD_REQUIRE_DOVECOT(dv);  // for the test CA
  auto [cert, key] = dv->make_cert("127.0.0.1", true);
  using Run = rt::Task<Result<FolderSync>> (*)(TaskContext, std::int64_t);
  struct Case {
    const char* name;
    Run run;
    const char* key;
    std::uint64_t changed;
    const char* asked;  // the flags fetch, "" for none
    const char* selected;
    const char* left;
  };
  const std::vector<Case> cases = {
      {"sync_account",
       [](TaskContext ctx, std::int64_t id) { return sync_folder_run("INBOX", id, 300, ctx); },
       "INBOX", 2, "UID FETCH 1:3,7 (FLAGS)", "SELECT INBOX", "1:100,2:000,3:010,7:000"},
      {"worker round",
       [](TaskContext ctx, std::int64_t id) {
         return sync_folder_run("INBOX", id, 300, ctx, {}, MarksRead::WithCondstore);
       },
       "INBOX", 0, "", "SELECT INBOX", "1:000,2:000,3:000,7:000"},
      {"Sent view", [](TaskContext ctx, std::int64_t id) { return sync_sent_run(ctx, id); }, "SENT",
       2, "UID FETCH 1:3,7 (FLAGS)", "SELECT \"Sent Items\"", "1:100,2:000,3:010,7:000"},
      {"Spam view", [](TaskContext ctx, std::int64_t id) { return sync_spam_run(ctx, id); }, "SPAM",
       2, "UID FETCH 1:3,7 (FLAGS)", "SELECT Junk", "1:100,2:000,3:010,7:000"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    FakeImap server(cert, key, [](const FakeImap::Command& c) -> std::string {
      if (c.verb == "LIST") {
        return "* LIST (\\Sent) \"/\" \"Sent Items\"\r\n* LIST (\\Junk) \"/\" \"Junk\"\r\n" +
               c.tag + " OK done\r\n";
      }
      if (c.verb == "UID FETCH" && c.line.ends_with("(FLAGS)")) {
        return "* 1 FETCH (UID 1 FLAGS (\\Seen))\r\n* 2 FETCH (UID 2 FLAGS ())\r\n* 3 FETCH (UID 3 "
               "FLAGS (\\Flagged))\r\n" +
               c.tag + " OK done\r\n";
      }
      return "";  // 3 messages, an empty page
    });
    test::SyncHarness h;
    const auto id = h.fake_account(server.port());
    for (std::int64_t uid : {1, 2, 3, 7}) {
      h.store.exec("INSERT INTO messages (account_id, folder, uid) VALUES (?1, ?2, ?3)",
                   {id, std::string(k.key), uid});
    }
    auto run = run_task(k.run(h.ctx, id));
    ASSERT_TRUE(run.ok()) << run.error().text;
    EXPECT_EQ(run->marks, k.changed);
    std::string asked, selected;
    for (const auto& c : server.commands()) {
      if (c.line.ends_with("(FLAGS)")) asked = c.line.substr(c.tag.size() + 1);
      if (c.verb == "SELECT") selected = c.line.substr(c.tag.size() + 1);
    }
    EXPECT_EQ(asked, k.asked);
    EXPECT_EQ(selected, k.selected);
    EXPECT_EQ(h.text("SELECT group_concat(uid || ':' || seen || flagged || answered) FROM "
                     "(SELECT * FROM messages ORDER BY uid)"),
              k.left);
  }
}

// What a synchronisation keeps of a folder between runs holds only under the UIDVALIDITY it
// was learnt under: another one drops the modseq and the fill floor (the UIDs they speak of
// name other messages now); the removal count goes on.
TEST(StoreKeepsUp, AnotherUidValidityDropsTheModseqAndTheFloor) {
  struct Case {
    const char* name;
    std::uint32_t validity;
    const char* kept;
  };
  const std::vector<Case> cases = {
      {"same UIDVALIDITY", 7, "99|50|3"},
      {"another UIDVALIDITY", 8, "<null>|<null>|3"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    test::SyncHarness h;
    const auto id = h.store.add_account();
    h.store.exec(
        "INSERT INTO folders (account_id, name, remote_name, uid_validity, highest_modseq, "
        "fill_floor, removals) VALUES (?1, 'INBOX', 'INBOX', 7, 99, 50, 3)",
        {id});
    {
      auto g = h.store.lock();
      ASSERT_TRUE(check_uid_validity(*g, id, "INBOX", "INBOX", k.validity).ok());
    }
    EXPECT_EQ(h.text("SELECT coalesce(highest_modseq, '<null>') || '|' || coalesce(fill_floor, "
                     "'<null>') || '|' || removals FROM folders"),
              k.kept);
  }
}

std::string keeps_up_fetch(std::uint32_t seq, std::uint32_t uid) {
  const std::string n = std::to_string(uid);
  return "* " + std::to_string(seq) + " FETCH (UID " + n +
         " FLAGS () ENVELOPE (\"Tue, 1 Dec 2026 10:00:00 +0000\" \"s" + n +
         "\" ((NIL NIL \"a\" \"example.com\")) NIL NIL NIL NIL NIL NIL \"<m" + n + "@x>\"))\r\n";
}

// The user archives message 3 while the page that holds it (and a new message 4) is on its
// way: the page's write brings back neither row, announces nothing, and the next run brings
// the new message that is still the folder's.
TEST(StoreKeepsUp, AnArchiveDuringAHeldPageIsNotBroughtBack) {
  QD_REQUIRE_DOVECOT(dv);  // for the test CA
  auto [cert, key] = dv->make_cert("127.0.0.1", true);
  test::SyncHarness h;
  std::atomic<bool> archived{false};
  std::atomic<std::int64_t> account{0};
  FakeImap server(cert, key, [&](const FakeImap::Command& c) -> std::string {
    const std::string ok = c.tag + " OK done\r\n";
    if (c.verb == "SELECT") {
      return "* " + std::string(archived ? "3" : "4") +
             " EXISTS\r\n* OK [UIDVALIDITY 7] v\r\n* OK [UIDNEXT 5] n\r\n" + ok;
    }
    if (c.verb == "FETCH") {
      if (archived) return keeps_up_fetch(1, 1) + keeps_up_fetch(2, 2) + keeps_up_fetch(3, 4) + ok;
      // The page as read before the archive; the archive lands before it is written (the
      // store half of every action removes the row this way).
      archived = true;
      h.store.exec("DELETE FROM messages WHERE account_id=?1 AND folder='INBOX' AND uid=3",
                   {account.load()});
      return keeps_up_fetch(1, 1) + keeps_up_fetch(2, 2) + keeps_up_fetch(3, 3) +
             keeps_up_fetch(4, 4) + ok;
    }
    if (c.verb == "UID SEARCH") return "* SEARCH 1 2 4\r\n" + ok;
    if (c.verb == "UID FETCH") {
      std::string out;
      if (c.line.find(" 4 ") != std::string::npos) out += keeps_up_fetch(3, 4);
      return out + ok;
    }
    return "";
  });
  const auto id = h.fake_account(server.port());
  account = id;
  h.store.exec(
      "INSERT INTO folders (account_id, name, remote_name, uid_validity, fill_floor) VALUES "
      "(?1, 'INBOX', 'INBOX', 7, 4)",
      {id});
  for (std::int64_t uid : {1, 2, 3}) {
    h.store.exec("INSERT INTO messages (account_id, folder, uid) VALUES (?1, 'INBOX', ?2)",
                 {id, uid});
  }

  auto run = run_task(sync_folder_run("INBOX", id, 300, h.ctx));
  ASSERT_TRUE(run.ok()) << run.error().text;
  EXPECT_EQ(run->fresh, 0u);
  EXPECT_EQ(h.text("SELECT group_concat(uid) FROM (SELECT uid FROM messages ORDER BY uid)"), "1,2");
  for (const auto& [name, payload] : h.take_events()) EXPECT_NE(name, "new-mail");

  auto next = run_task(sync_folder_run("INBOX", id, 300, h.ctx));
  ASSERT_TRUE(next.ok()) << next.error().text;
  EXPECT_EQ(next->fresh, 1u);
  EXPECT_EQ(h.text("SELECT group_concat(uid) FROM (SELECT uid FROM messages ORDER BY uid)"),
            "1,2,4");
}

// Archives sent while a synchronisation of the inbox is on its way, on a real server: none is
// written back or announced.
TEST(StoreKeepsUp, ArchivesDuringSynchronisationsStayArchived) {
  QD_REQUIRE_DOVECOT(dv);
  auto u = dv->new_user();
  test::SyncHarness h;
  const auto id = h.account(*dv, u);
  constexpr int kMessages = 100;
  ASSERT_TRUE(dv->save_all(u, "INBOX", keeps_up_mails(0, kMessages)));
  ASSERT_TRUE(run_task(sync_folder_run("INBOX", id, 300, h.ctx)).ok());
  h.take_events();
  const MailOps ops{h.ctx.db, h.ctx.credentials, {}};
  int brought_back = 0, announced = 0;
  for (std::int64_t uid = 1; uid <= kMessages; ++uid) {
    std::thread sync([&] { (void)run_task(sync_folder_run("INBOX", id, 300, h.ctx)); });
    // Each archive lands at another point of the synchronisation's way (its page read, its
    // listing, its write): the outcome must be the same at every one.
    std::this_thread::sleep_for(std::chrono::milliseconds(uid % 25 * 4));
    auto archived = run_task(archive_message(ops, id, "INBOX", uid));
    sync.join();
    ASSERT_TRUE(archived.ok()) << archived.error().text;
    if (h.count("SELECT COUNT(*) FROM messages WHERE folder='INBOX' AND uid=?1", {uid}) > 0)
      ++brought_back;
    for (const auto& [name, payload] : h.take_events()) announced += name == "new-mail";
  }
  EXPECT_EQ(brought_back, 0);
  EXPECT_EQ(announced, 0);
  ASSERT_TRUE(run_task(sync_folder_run("INBOX", id, 300, h.ctx)).ok());
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM messages WHERE folder='INBOX'"), 0);
}

// The server's UIDs from `from` up, each with a "*" when it is read: "41,42*,43".
std::string keeps_up_server_rows(const test::Dovecot& dv, const test::MailUser& u, long from) {
  std::istringstream lines(dv.fetch(u, "uid flags", "INBOX"));
  std::map<long, bool> rows;
  long uid = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("uid: ", 0) == 0) uid = std::stol(line.substr(5));
    if (line.rfind("flags:", 0) == 0 && uid >= from)
      rows[uid] = line.find("\\Seen") != std::string::npos;
  }
  std::string out;
  for (const auto& [id, seen] : rows)
    out += (out.empty() ? "" : ",") + std::to_string(id) + (seen ? "*" : "");
  return out;
}

// Another client expunges, reads and delivers mail while new mail beyond the page is brought
// in steps: after the next round the store holds the inbox as the server does, row by row and
// mark by mark.
TEST(StoreKeepsUp, AnotherClientDuringAFillLeavesTheStoreAsTheServer) {
  QD_REQUIRE_DOVECOT(dv);
  auto u = dv->new_user();
  test::SyncHarness h;
  const auto id = h.account(*dv, u);
  ASSERT_TRUE(dv->save_all(u, "INBOX", keeps_up_mails(0, 100)));
  ASSERT_TRUE(run_task(sync_folder_run("INBOX", id, 60, h.ctx)).ok());  // stores 41 to 100
  ASSERT_TRUE(dv->save_all(u, "INBOX", keeps_up_mails(100, 1500)));
  std::thread sync([&] { (void)run_task(sync_folder_run("INBOX", id, 60, h.ctx)); });
  EXPECT_EQ(dv->doveadm({"expunge", "-u", u.address, "mailbox", "INBOX", "uid", "301:340"}), 0);
  EXPECT_EQ(dv->doveadm({"flags", "add", "-u", u.address, "\\Seen", "mailbox", "INBOX", "uid",
                         "50:60,900:960"}),
            0);
  EXPECT_TRUE(dv->save_all(u, "INBOX", keeps_up_mails(1600, 20)));
  EXPECT_EQ(dv->doveadm({"expunge", "-u", u.address, "mailbox", "INBOX", "uid", "1401:1410"}), 0);
  sync.join();

  auto next = run_task(sync_folder_run("INBOX", id, 60, h.ctx, {}, MarksRead::Always));
  ASSERT_TRUE(next.ok()) << next.error().text;
  EXPECT_EQ(h.text("SELECT group_concat(uid || CASE WHEN seen THEN '*' ELSE '' END) FROM (SELECT "
                   "uid, seen FROM messages WHERE folder='INBOX' ORDER BY uid)"),
            keeps_up_server_rows(*dv, u, 41));
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM messages WHERE folder='INBOX'"), 60 + 1500 + 20 - 50);
}

// A fill of new mail beyond the page that stops after its first step is written (the program
// ended, the store refused a write) is taken up by the next run with the server unchanged:
// the folder's listing on record does not stand for a store that lacks what it lists.
TEST(StoreKeepsUp, AFillCutShortIsCompletedByTheNextRun) {
  QD_REQUIRE_DOVECOT(dv);
  constexpr int kArrived = 1500;
  auto u = dv->new_user();
  test::SyncHarness h;
  const auto id = h.account(*dv, u);
  ASSERT_TRUE(dv->save_all(u, "INBOX", keeps_up_mails(0, 50)));
  ASSERT_TRUE(run_task(sync_folder_run("INBOX", id, 60, h.ctx)).ok());
  ASSERT_TRUE(dv->save_all(u, "INBOX", keeps_up_mails(50, kArrived)));
  // The page (60 rows beyond the 50) and the first step of 500 are written, then no more.
  h.store.exec(
      "CREATE TRIGGER stop_fill BEFORE INSERT ON messages WHEN (SELECT COUNT(*) FROM messages) "
      ">= 610 BEGIN SELECT RAISE(ABORT, 'stopped'); END");
  (void)run_task(sync_folder_run("INBOX", id, 60, h.ctx));
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM messages"), 610);
  h.store.exec("DROP TRIGGER stop_fill");

  auto next = run_task(sync_folder_run("INBOX", id, 60, h.ctx, {}, MarksRead::WithCondstore));
  ASSERT_TRUE(next.ok()) << next.error().text;
  EXPECT_EQ(next->fresh, std::uint64_t(50 + kArrived - 610));
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM messages WHERE folder='INBOX'"), 50 + kArrived);
  EXPECT_EQ(h.count("SELECT MAX(uid) - MIN(uid) + 1 FROM messages WHERE folder='INBOX'"),
            50 + kArrived);
  // Settled now: the listing on record holds, with the floor at its end.
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM folders WHERE name='INBOX' AND fill_floor = "
                    "listed_uid_next AND listed_uid_next = ?1",
                    {std::int64_t(50 + kArrived + 1)}),
            1);
}

// While a folder is shown (a folder of one account, or the Sent view of every account), the
// background round keeps it as its server has it and names it in its "inbox-updated", so the
// page reads it again; a folder no longer shown is left to the next time it is opened.
TEST(StoreKeepsUp, TheShownFolderFollowsItsServerAtEachRound) {
  QD_REQUIRE_DOVECOT(dv);
  struct Case {
    const char* name;
    bool archive_shown;  // else the Sent view
    bool shown;
    const char* archive;  // its rows after the round, "*" for read
    const char* sent;
  };
  const std::vector<Case> cases = {
      {"Archive shown", true, true, "2*,3,4", "1:0,2:0"},
      {"Sent view shown", false, true, "1,2,3,4", "1:1,2:0"},
      {"nothing shown", true, false, "1,2,3,4", "1:0,2:0"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto u = dv->new_user();
    test::SyncHarness h;
    const auto id = h.account(*dv, u);
    ASSERT_TRUE(dv->save_all(u, "Archive", keeps_up_mails(0, 4)));
    ASSERT_TRUE(dv->save_all(u, "Sent", keeps_up_mails(4, 2)));
    ASSERT_TRUE(run_task(sync_folder_run("Archive", id, 300, h.ctx)).ok());
    ASSERT_TRUE(run_task(sync_sent_run(h.ctx, id)).ok());
    h.take_events();
    // On a phone: one archived mail deleted, one read, a Sent mail starred.
    ASSERT_EQ(dv->doveadm({"expunge", "-u", u.address, "mailbox", "Archive", "uid", "1"}), 0);
    ASSERT_EQ(
        dv->doveadm({"flags", "add", "-u", u.address, "\\Seen", "mailbox", "Archive", "uid", "2"}),
        0);
    ASSERT_EQ(
        dv->doveadm({"flags", "add", "-u", u.address, "\\Flagged", "mailbox", "Sent", "uid", "1"}),
        0);

    auto board = std::make_shared<OpenFolderBoard>();
    if (k.shown) {
      board->set(k.archive_shown ? OpenFolder{id, "Archive"} : OpenFolder{std::nullopt, "SENT"});
    }
    WorkerSteps steps;
    steps.sync_open = default_worker_steps(h.ctx, {}, board).sync_open;
    run_task(run_worker_cycle(h.ctx, steps));

    EXPECT_EQ(h.text("SELECT group_concat(uid || CASE WHEN seen THEN '*' ELSE '' END) FROM "
                     "(SELECT uid, seen FROM messages WHERE folder='Archive' ORDER BY uid)"),
              k.archive);
    EXPECT_EQ(h.text("SELECT group_concat(uid || ':' || flagged) FROM (SELECT uid, flagged FROM "
                     "messages WHERE folder='SENT' ORDER BY uid)"),
              k.sent);
    const std::vector<std::string> named = named_folders(h);
    // The folder's own run and the round both name it.
    const std::vector<std::string> expected = !k.shown ? std::vector<std::string>{}
                                              : k.archive_shown
                                                  ? std::vector<std::string>{"Archive", "Archive"}
                                                  : std::vector<std::string>{"SENT", "SENT"};
    EXPECT_EQ(named, expected);
  }
}

// The shown folder renamed on a phone: the round names it gone, so the page can follow it to its
// new name rather than show it empty under the old one.
TEST(StoreKeepsUp, TheRoundSaysTheShownFolderIsGoneWhenRenamedElsewhere) {
  QD_REQUIRE_DOVECOT(dv);
  auto u = dv->new_user();
  test::SyncHarness h;
  const auto id = h.account(*dv, u);
  ASSERT_TRUE(dv->save_all(u, "Clients", keeps_up_mails(0, 2)));
  ASSERT_TRUE(run_task(sync_folder_run("Clients", id, 300, h.ctx)).ok());
  h.take_events();
  ASSERT_EQ(dv->doveadm({"mailbox", "rename", "-u", u.address, "Clients", "Clients 2027"}), 0);

  auto board = std::make_shared<OpenFolderBoard>();
  board->set(OpenFolder{id, "Clients"});
  WorkerSteps steps;
  steps.sync_open = default_worker_steps(h.ctx, {}, board).sync_open;
  run_task(run_worker_cycle(h.ctx, steps));

  EXPECT_EQ(named_folders(h), std::vector<std::string>{"Clients gone"});
}

}  // namespace
}  // namespace qd
