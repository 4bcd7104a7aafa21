// A store key names exactly one server folder. Folders renamed or deleted on another device:
// what the store keeps of them leaves after a whole listing of the account's folders, and only
// then. A mailbox moved between providers keeps a plain "Sent" beside the \Sent "Gesendete
// Elemente" (and a plain "Spam" beside the \Junk "Junk"): with both folders numbered alike
// (the same UIDVALIDITY, the same UIDs) every act on the plain folder's message must reach
// that message and leave the role folder's one alone.
#include "mail/sync/vanished_folders.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>

#include "mail/account/account_record.hpp"
#include "mail/account/imap_session.hpp"
#include "mail/account/mail_credentials.hpp"
#include "mail/content/message_content.hpp"
#include "mail/sync/folder_counts.hpp"
#include "mail/sync/message_ops.hpp"
#include "mail/sync/server_search.hpp"
#include "mail/sync/snooze_wake.hpp"
#include "mail/sync/sync_folder.hpp"
#include "messages/snoozes.hpp"
#include "support/dovecot.hpp"
#include "support/fake_imap.hpp"
#include "support/imap_limits.hpp"
#include "support/run_task.hpp"
#include "support/sync_harness.hpp"
#include "todos/followups.hpp"

namespace qd {
namespace {

using imap::Folder;
using imap::FolderKind;

Folder vanished_listed(std::string name, FolderKind kind = FolderKind::None,
                       std::vector<std::string> attributes = {}) {
  Folder out;
  out.name = std::move(name);
  out.kind = kind;
  out.delimiter = "/";
  out.attributes = std::move(attributes);
  return out;
}

// The stored keys of the account with their UIDs, "INBOX:1 SENT:-1 ...", in key and UID order.
std::string vanished_stored(test::SyncHarness& h, std::int64_t account) {
  return h.text(
      "SELECT COALESCE(group_concat(k, ' '), '') FROM (SELECT folder || ':' || uid AS k FROM "
      "messages WHERE account_id=?1 ORDER BY folder, uid)",
      {account});
}

// What the user made for a message (a snooze, a to-do mark) goes with its row.
// The account's record as the commands load it.
AccountRecord vanished_account(test::SyncHarness& h, std::int64_t a) {
  auto g = h.store.lock();
  auto loaded = load_account(g.conn(), a);
  EXPECT_TRUE(loaded.ok()) << loaded.error().text;
  return loaded.ok() ? *loaded : AccountRecord{};
}

void vanished_keep_for(test::SyncHarness& h, std::int64_t account, const std::string& folder,
                       std::int64_t uid) {
  h.store.exec("INSERT INTO snoozed (account_id, folder, uid, until_ts) VALUES (?1,?2,?3,1)",
               {account, folder, uid});
  h.store.exec("INSERT INTO todo_hidden (account_id, folder, uid) VALUES (?1,?2,?3)",
               {account, folder, uid});
}

TEST(VanishedFolders, OnlyKeysNoListedFolderIsFiledUnderLeave) {
  // The store as it was before: the inbox, the Sent folder with a copy still to be filed
  // (UID -1), spam, two plain folders, "Sent Items" as a plain folder before its server marked
  // it \Sent, and "Parent" before it became a mere parent.
  const std::vector<std::pair<std::string, std::int64_t>> rows = {
      {"INBOX", 1},   {"SENT", -1}, {"SENT", 4},       {"SPAM", 2},   {"Clients", 1},
      {"Clients", 2}, {"Old", 1},   {"Sent Items", 4}, {"Parent", 3},
  };
  const Folder inbox = vanished_listed("INBOX", FolderKind::Inbox);
  struct Case {
    const char* what;
    std::vector<Folder> listing;
    const char* left;
  };
  const Case cases[] = {
      {"everything still listed",
       {inbox, vanished_listed("Sent"), vanished_listed("Junk"), vanished_listed("Clients"),
        vanished_listed("Old"), vanished_listed("Sent Items"), vanished_listed("Parent")},
       // The listing's first "sent" name is Sent, so "Sent Items" is a plain folder again.
       "Clients:1 Clients:2 INBOX:1 Old:1 Parent:3 SENT:-1 SENT:4 SPAM:2 Sent Items:4"},
      {"renamed, deleted, marked, made a parent",
       {inbox, vanished_listed("Sent Items", FolderKind::Sent), vanished_listed("Spam"),
        vanished_listed("Clients 2024"),
        vanished_listed("Parent", FolderKind::None, {"\\Noselect", "\\HasChildren"}),
        vanished_listed("Parent/Child")},
       "INBOX:1 SENT:-1 SENT:4 SPAM:2"},
      {"no Sent or spam folder any more",
       {vanished_listed("Inbox"), vanished_listed("Clients"), vanished_listed("Old"),
        vanished_listed("Sent Items"), vanished_listed("Parent")},
       // "Sent Items" takes the role by its name: SENT stays, its plain rows go.
       "Clients:1 Clients:2 INBOX:1 Old:1 Parent:3 SENT:-1 SENT:4"},
      {"roles gone for good",
       {inbox, vanished_listed("Clients")},
       "Clients:1 Clients:2 INBOX:1 SENT:-1"},
      {"a listing without the inbox is not whole",
       {vanished_listed("Clients 2024")},
       "Clients:1 Clients:2 INBOX:1 Old:1 Parent:3 SENT:-1 SENT:4 SPAM:2 Sent Items:4"},
  };
  for (const auto& k : cases) {
    test::SyncHarness h;
    const std::int64_t a = h.store.add_account();
    const std::int64_t other = h.store.add_account("other@example.com");
    for (const auto& [folder, uid] : rows) {
      h.store.add({.account_id = a, .folder = folder, .uid = uid});
      h.store.add({.account_id = other, .folder = folder, .uid = uid});
      vanished_keep_for(h, a, folder, uid);
      h.store.exec(
          "INSERT OR IGNORE INTO folders (account_id, name, remote_name, uid_validity) VALUES "
          "(?1, ?2, ?2, 7)",
          {a, folder});
    }
    {
      auto g = h.store.lock();
      auto dropped = drop_unlisted_folders(g.conn(), a, k.listing, {});
      ASSERT_TRUE(dropped.ok()) << k.what << ": " << dropped.error().text;
    }
    EXPECT_EQ(vanished_stored(h, a), k.left) << k.what;
    for (const char* table : {"snoozed", "todo_hidden"}) {
      EXPECT_EQ(h.count(std::string("SELECT COUNT(*) FROM ") + table +
                            " s WHERE account_id=?1 AND NOT EXISTS (SELECT 1 FROM messages m WHERE "
                            "m.account_id=s.account_id AND m.folder=s.folder AND m.uid=s.uid)",
                        {a}),
                0)
          << k.what << ": " << table << " kept for a row that left";
    }
    EXPECT_EQ(h.count("SELECT COUNT(*) FROM folders WHERE account_id=?1 AND name NOT IN (SELECT "
                      "folder FROM messages WHERE account_id=?1)",
                      {a}),
              0)
        << k.what << ": a folder record outlived its rows";
    EXPECT_EQ(h.count("SELECT COUNT(*) FROM messages WHERE account_id=?1", {other}),
              std::int64_t(rows.size()))
        << k.what << ": another account lost rows";
  }
}

// What the user made for a message follows it: a folder renamed keeps its rows, records and
// their UIDs under the new key; of a folder gone, a snooze or follow-up whose message lies in
// a listed folder (by Message-ID) moves to it and the rest leaves; a folder the server still
// opens stays whole.
TEST(VanishedFolders, WhatTheUserMadeFollowsItsMessage) {
  // Clients:1 and Archive:1 carry the same Message-ID (the store's rows are numbered so).
  const std::vector<std::pair<std::string, std::int64_t>> rows = {
      {"INBOX", 5}, {"Clients", 1}, {"Clients", 2}, {"Archive", 1}};
  const std::vector<Folder> listing = {vanished_listed("INBOX", FolderKind::Inbox),
                                       vanished_listed("Archive"), vanished_listed("Clients 2024")};
  struct Case {
    const char* what;
    UnlistedCheck check;
    const char* left;
    const char* snoozed;
    const char* followups;
  };
  const Case cases[] = {
      {"renamed",
       {{}, {{"Clients", {"Clients 2024", "Clients 2024"}}}},
       "Archive:1 Clients 2024:1 Clients 2024:2 INBOX:5",
       "Clients 2024:1 Clients 2024:2",
       "Clients 2024:1 Clients 2024:2"},
      {"gone, one message filed elsewhere", {}, "Archive:1 INBOX:5", "Archive:1", "Archive:1"},
      {"left out of the listing but still there",
       {{"Clients"}, {}},
       "Archive:1 Clients:1 Clients:2 INBOX:5",
       "Clients:1 Clients:2",
       "Clients:1 Clients:2"},
  };
  const auto keys = [](test::SyncHarness& h, const char* table, std::int64_t a) {
    return h.text(std::string("SELECT COALESCE(group_concat(k, ' '), '') FROM (SELECT folder || "
                              "':' || uid AS k FROM ") +
                      table + " WHERE account_id=?1 ORDER BY folder, uid)",
                  {a});
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    test::SyncHarness h;
    const std::int64_t a = h.store.add_account();
    for (const auto& [folder, uid] : rows) {
      h.store.add({.account_id = a, .folder = folder, .uid = uid});
      h.store.exec(
          "INSERT OR IGNORE INTO folders (account_id, name, remote_name, uid_validity) VALUES "
          "(?1, ?2, ?2, 7)",
          {a, folder});
    }
    for (const std::int64_t uid : {1, 2}) {
      auto g = h.store.lock();
      ASSERT_TRUE(snooze_message(g.conn(), {a, "Clients", uid}, std::nullopt, 4000000000).ok());
      ASSERT_TRUE(dismiss_followup(g.conn(), {a, "Clients", uid}).ok());
    }
    {
      auto g = h.store.lock();
      auto dropped = drop_unlisted_folders(g.conn(), a, listing, k.check);
      ASSERT_TRUE(dropped.ok()) << dropped.error().text;
    }
    EXPECT_EQ(vanished_stored(h, a), k.left);
    EXPECT_EQ(keys(h, "snoozed", a), k.snoozed);
    EXPECT_EQ(keys(h, "followups", a), k.followups);
    EXPECT_EQ(h.text("SELECT COALESCE(group_concat(name || '=' || remote_name, ' '), '') FROM "
                     "(SELECT name, remote_name FROM folders WHERE account_id=?1 AND name LIKE "
                     "'Clients%' ORDER BY name)",
                     {a}),
              std::string(k.left).find("Clients 2024") != std::string::npos
                  ? "Clients 2024=Clients 2024"
              : std::string(k.left).find("Clients") != std::string::npos ? "Clients=Clients"
                                                                         : "");
  }
}

// The account's snoozes as the Snoozed tab lists them: "folder:uid subject", soonest first.
std::string vanished_snoozes(test::SyncHarness& h) {
  auto g = h.store.lock();
  auto listed = list_snoozed(g.conn());
  EXPECT_TRUE(listed.ok()) << listed.error().text;
  std::string out;
  for (const auto& s : listed.ok() ? *listed : std::vector<SnoozedDto>{}) {
    out += (out.empty() ? "" : ", ") + s.folder + ":" + std::to_string(s.uid) + " " + s.subject;
  }
  return out;
}

// Against Dovecot: "Clients" renamed and "Old" deleted on the phone, at the next whole folder
// listing (the folder tree's or a deep search's). The renamed folder keeps its rows, the snooze
// and the follow-up under its new name, and acting on them reaches the server; the deleted
// one's rows and snooze leave; the page is told to read its lists again.
TEST(VanishedFolders, RenamedFollowAndDeletedLeaveAtTheNextListing) {
  QD_REQUIRE_DOVECOT(dv);
  const auto by_tree = [](test::SyncHarness& h, const AccountRecord& account) {
    auto counts = test::run_task(folder_counts(account, h.ctx));
    EXPECT_TRUE(counts.ok()) << counts.error().text;
  };
  const auto by_search = [](test::SyncHarness& h, const AccountRecord& account) {
    // The search runs on the account's cached session: one of this server only.
    drop_imap_session(account.id);
    ServerSearchOptions o;
    o.request = std::chrono::seconds(5);
    o.limits = test::short_imap_limits().client;
    auto n = test::run_task(search_server(h.ctx, "nothing matches this", o));
    EXPECT_TRUE(n.ok()) << n.error().text;
  };
  const std::pair<const char*, std::function<void(test::SyncHarness&, const AccountRecord&)>>
      listings[] = {{"folder tree", by_tree}, {"deep search", by_search}};
  for (const auto& [what, list] : listings) {
    SCOPED_TRACE(what);
    auto u = dv->new_user();
    ASSERT_TRUE(dv->save(u, "INBOX", test::mail("a@example.com", "Hello")));
    for (const char* folder : {"Clients", "Old"})
      ASSERT_EQ(dv->doveadm({"mailbox", "create", "-u", u.address, folder}), 0) << folder;
    for (const char* s : {"Quote", "Invoice"})
      ASSERT_TRUE(dv->save(u, "Clients", test::mail("c@example.com", s)));
    ASSERT_TRUE(dv->save(u, "Old", test::mail("o@example.com", "Long ago")));
    test::SyncHarness h;
    const auto a = h.account(*dv, u);
    drop_imap_session(a);
    for (const char* folder : {"INBOX", "Clients", "Old"}) {
      auto n = test::run_task(sync_folder(folder, a, 60, h.ctx));
      ASSERT_TRUE(n.ok()) << folder << ": " << n.error().text;
    }
    {
      auto g = h.store.lock();
      const auto mid = g->query_scalar<std::string>(
          "SELECT message_id FROM messages WHERE account_id=?1 AND folder='Clients' AND uid=1",
          {a});
      ASSERT_TRUE(mid.ok());
      ASSERT_TRUE(snooze_message(g.conn(), {a, "Clients", 1}, *mid, 4000000000).ok());
      ASSERT_TRUE(snooze_message(g.conn(), {a, "Old", 1}, std::nullopt, 4000000001).ok());
      ASSERT_TRUE(dismiss_followup(g.conn(), {a, "Clients", 2}).ok());
    }
    ASSERT_EQ(vanished_stored(h, a), "Clients:1 Clients:2 INBOX:1 Old:1");
    ASSERT_EQ(vanished_snoozes(h), "Clients:1 Quote, Old:1 Long ago");

    ASSERT_EQ(dv->doveadm({"mailbox", "rename", "-u", u.address, "Clients", "Clients 2024"}), 0);
    ASSERT_EQ(dv->doveadm({"mailbox", "delete", "-u", u.address, "Old"}), 0);
    const AccountRecord account = vanished_account(h, a);
    h.take_events();
    list(h, account);
    EXPECT_EQ(vanished_stored(h, a), "Clients 2024:1 Clients 2024:2 INBOX:1");
    EXPECT_EQ(vanished_snoozes(h), "Clients 2024:1 Quote");
    EXPECT_EQ(h.text("SELECT folder || ':' || uid || ':' || dismissed FROM followups"),
              "Clients 2024:2:1");
    EXPECT_EQ(h.count("SELECT COUNT(*) FROM folders WHERE name IN ('Clients', 'Old')"), 0);
    bool told = false;
    for (const auto& [name, payload] : h.take_events())
      if (name == "inbox-updated" && payload.value("changed", false)) told = true;
    EXPECT_TRUE(told) << "the page was not told that rows moved and left";

    // The folder under its new name synchronises into the same rows, and acting on them
    // reaches the server's messages.
    auto n = test::run_task(sync_folder("Clients 2024", a, 60, h.ctx));
    ASSERT_TRUE(n.ok()) << n.error().text;
    EXPECT_EQ(*n, 0u);
    EXPECT_EQ(vanished_stored(h, a), "Clients 2024:1 Clients 2024:2 INBOX:1");
    const MailOps ops{h.store.db(), h.ctx.credentials, test::short_imap_limits()};
    auto starred = test::run_task(set_flagged(ops, a, "Clients 2024", 2, true));
    ASSERT_TRUE(starred.ok()) << starred.error().text;
    EXPECT_NE(dv->fetch(u, "flags", "Clients 2024", "uid 2").find("\\Flagged"), std::string::npos);
    ASSERT_TRUE(test::run_task(mark_read(ops, a, "Clients 2024", 1, true)).ok());
    auto woken = test::run_task(wake_snoozed_message(ops, a, "Clients 2024", 1));
    ASSERT_TRUE(woken.ok()) << woken.error().text;
    EXPECT_EQ(vanished_snoozes(h), "");
    EXPECT_EQ(dv->fetch(u, "flags", "Clients 2024", "uid 1").find("\\Seen"), std::string::npos);
    drop_imap_session(a);
  }
}

// A listing that fails, breaks off or leaves out the inbox says nothing of what is gone; nor
// does one that leaves out a folder the server still opens, or whose server cannot be asked
// about it. Only a folder the server says it does not have goes, its snooze with it.
TEST(VanishedFolders, OnlyAFolderTheServerSaysIsGoneLeaves) {
  QD_REQUIRE_DOVECOT(dv);  // for the test CA
  auto [cert, key] = dv->make_cert("127.0.0.1", true);
  using Command = test::FakeImap::Command;
  const auto inbox_only = [](const Command& c) {
    return "* LIST () \"/\" INBOX\r\n" + c.tag + " OK done\r\n";
  };
  const auto opens = [](const Command&) { return std::string(); };
  struct Case {
    const char* what;
    std::function<std::string(const Command&)> list, examine;
    bool fails;
    const char* left;
  };
  const Case cases[] = {
      {"refused", [](const Command& c) { return c.tag + " NO [SERVERBUG] cannot list\r\n"; }, opens,
       true, "Clients:2 INBOX:1 SENT:3"},
      {"connection lost midway",
       [](const Command&) { return "* LIST () \"/\" INBOX\r\n" + test::FakeImap::kClose; }, opens,
       true, "Clients:2 INBOX:1 SENT:3"},
      {"an entry that does not read",
       [](const Command& c) {
         return "* LIST () \"/\" INBOX\r\n* LIST (\\HasNoChildren) \"/\"\r\n" + c.tag +
                " OK done\r\n";
       },
       opens, true, "Clients:2 INBOX:1 SENT:3"},
      {"without the inbox",
       [](const Command& c) { return "* LIST () \"/\" Archive\r\n" + c.tag + " OK done\r\n"; },
       opens, false, "Clients:2 INBOX:1 SENT:3"},
      {"leaves out folders that still open", inbox_only, opens, false, "Clients:2 INBOX:1 SENT:3"},
      {"the connection lost while asking", inbox_only,
       [](const Command&) { return test::FakeImap::kClose; }, false, "Clients:2 INBOX:1 SENT:3"},
      {"folders the server says it does not have", inbox_only,
       [](const Command& c) { return c.tag + " NO [NONEXISTENT] Mailbox doesn't exist\r\n"; },
       false, "INBOX:1"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    test::FakeImap server(cert, key, [&](const Command& c) -> std::string {
      if (c.verb == "LIST") return k.list(c);
      if (c.verb == "EXAMINE" && c.line.find("INBOX") == std::string::npos) return k.examine(c);
      return "";
    });
    test::SyncHarness h;
    h.fake_account(server.port(), "Lone", "l@example.test");
    const std::int64_t a = 1;
    drop_imap_session(a);
    // Each under a Message-ID of its own: the snooze has nowhere else to follow its message.
    for (const auto& [folder, uid] : std::vector<std::pair<std::string, std::int64_t>>{
             {"INBOX", 1}, {"Clients", 2}, {"SENT", 3}}) {
      h.store.add({.account_id = a, .folder = folder, .uid = uid});
      h.store.exec(
          "INSERT INTO folders (account_id, name, remote_name, uid_validity) VALUES (?1,?2,?2,7)",
          {a, folder});
    }
    vanished_keep_for(h, a, "Clients", 2);
    const AccountRecord account = vanished_account(h, a);
    auto counts = test::run_task(folder_counts(account, h.ctx));
    EXPECT_EQ(!counts.ok(), k.fails);
    EXPECT_EQ(vanished_stored(h, a), k.left);
    EXPECT_EQ(h.count("SELECT COUNT(*) FROM snoozed"),
              std::string(k.left).find("Clients") != std::string::npos ? 1 : 0);
  }
}

void acting_in_a_folder_gone_elsewhere_says_so(const std::string& refusal);

// Acting on mail of a folder renamed or deleted on the phone, before any listing lets it go:
// every action, opening it and a synchronisation of the folder (the refresh of an open folder)
// say so in one text, whatever the server's own words, and nothing is kept here as done.
// Dovecot refuses such a folder without the NONEXISTENT code; its LIST then names nothing.
TEST(VanishedFolders, ActingInAFolderGoneElsewhereSaysSo) {
  for (const char* refusal : {" NO [NONEXISTENT] Mailbox doesn't exist: Clients\r\n",
                              " NO Mailbox doesn't exist: Clients\r\n"}) {
    SCOPED_TRACE(refusal);
    acting_in_a_folder_gone_elsewhere_says_so(refusal);
  }
}

void acting_in_a_folder_gone_elsewhere_says_so(const std::string& refusal) {
  QD_REQUIRE_DOVECOT(dv);  // for the test CA
  auto [cert, key] = dv->make_cert("127.0.0.1", true);
  test::FakeImap server(cert, key, [&refusal](const test::FakeImap::Command& c) -> std::string {
    if ((c.verb == "SELECT" || c.verb == "EXAMINE") && c.line.find("Clients") != std::string::npos)
      return c.tag + refusal;
    return "";
  });
  test::SyncHarness h;
  const std::int64_t a = h.fake_account(server.port(), "Work", "w@example.test");
  drop_imap_session(a);
  const std::int64_t id = h.store.add({.account_id = a, .folder = "Clients", .uid = 1});
  h.store.exec("UPDATE messages SET seen=0 WHERE id=?1", {id});

  const MailOps ops{h.store.db(), h.ctx.credentials, test::short_imap_limits()};
  const std::string said =
      "The folder \xE2\x80\x9C"
      "Clients\xE2\x80\x9D no longer exists on Work's server \xE2\x80\x94 renamed or deleted "
      "elsewhere";
  const auto bulk_text = [](const Result<BulkOutcome>& r) -> Result<void> {
    if (!r) return r.error();
    if (r->failed.empty()) return ok_void();
    return AppError::other(r->failed.front().error);
  };
  const std::vector<MsgRef> refs{{a, "Clients", 1}};
  bool stored = false;
  const std::pair<const char*, std::function<Result<void>()>> actions[] = {
      {"archive", [&] { return test::run_task(archive_message(ops, a, "Clients", 1)); }},
      {"delete", [&] { return test::run_task(delete_message(ops, a, "Clients", 1)); }},
      {"spam", [&] { return test::run_task(mark_spam(ops, a, "Clients", 1)); }},
      {"move to inbox", [&] { return test::run_task(move_to_inbox(ops, a, "Clients", 1)); }},
      {"star", [&] { return test::run_task(set_flagged(ops, a, "Clients", 1, true)); }},
      {"read", [&] { return test::run_task(mark_read(ops, a, "Clients", 1, true)); }},
      {"snooze",
       [&] {
         return test::run_task(
             store_if_on_server(ops, "snooze_message", a, "Clients", 1, [&](sql::Connection&) {
               stored = true;
               return ok_void();
             }));
       }},
      {"bulk read", [&] { return bulk_text(test::run_task(mark_read_bulk(ops, refs, true))); }},
      {"bulk delete", [&] { return bulk_text(test::run_task(delete_bulk(ops, refs))); }},
      {"wake now", [&] { return test::run_task(wake_snoozed_message(ops, a, "Clients", 1)); }},
      {"open",
       [&]() -> Result<void> {
         auto m = test::run_task(get_message(
             h.store.db(), default_fetch_raw_message(h.ctx.credentials, h.store.db()), id));
         if (!m) return m.error();
         return ok_void();
       }},
      {"refresh of the open folder",
       [&]() -> Result<void> {
         auto n = test::run_task(sync_folder("Clients", a, 60, h.ctx));
         if (!n) return n.error();
         return ok_void();
       }},
  };
  for (const auto& [what, act] : actions) {
    const auto r = act();
    ASSERT_FALSE(r.ok()) << what;
    EXPECT_EQ(r.error().text, said) << what;
  }
  EXPECT_FALSE(stored) << "a snooze was kept for a folder the server does not have";
  EXPECT_EQ(h.count("SELECT seen FROM messages WHERE id=?1", {id}), 0)
      << "a read mark was kept for a folder the server does not have";
  drop_imap_session(a);
}

std::string plain_note(const std::string& subject) {
  return "From: a@example.test\r\nMessage-ID: <" + subject +
         "@example.test>\r\nSubject: " + subject + "\r\n\r\nThis is " + subject + ".\r\n";
}

TEST(PlainRoleNames, APlainFolderNamedLikeARoleIsActedOnItself) {
  QD_REQUIRE_DOVECOT(shared);
  std::string why;
  auto dv = test::Dovecot::another(*shared,
                                   {{"Gesendete Elemente", "\\Sent"},
                                    {"Sent", ""},
                                    {"Junk", "\\Junk"},
                                    {"Spam", ""},
                                    {"Trash", "\\Trash"}},
                                   &why);
  if (!dv) QD_MISSING_TOOL("a second Dovecot: " << why);
  auto u = dv->new_user();
  struct Case {
    const char* plain;
    const char* role;
    const char* role_key;
  };
  const Case cases[] = {{"Sent", "Gesendete Elemente", "SENT"}, {"Spam", "Junk", "SPAM"}};
  for (const auto& k : cases) {
    ASSERT_TRUE(dv->save(u, k.plain, plain_note(std::string("plain ") + k.plain)));
    ASSERT_TRUE(dv->save(u, k.role, plain_note(std::string("marked ") + k.role)));
    for (const char* folder : {k.plain, k.role}) {
      ASSERT_EQ(dv->doveadm(
                    {"mailbox", "update", "-u", u.address, "--uid-validity", "3000000000", folder}),
                0)
          << folder;
    }
  }

  test::SyncHarness h;
  // An id of its own: the session cache is the process's.
  const std::int64_t a = 47101;
  h.store.exec(
      "INSERT INTO accounts (id, name, email, imap_host, imap_port, smtp_host, smtp_port, "
      "secret_ref) VALUES (?1, 'Moved', ?2, ?3, ?4, 'smtp.invalid', 465, ?2)",
      {a, u.address, dv->host(), std::int64_t(dv->port())});
  ASSERT_TRUE(keyring_set_password(*h.ctx.credentials, u.address, u.password).ok());
  const AccountRecord account = vanished_account(h, a);
  auto counts = test::run_task(folder_counts(account, h.ctx));
  ASSERT_TRUE(counts.ok()) << counts.error().text;
  std::map<std::string, std::string> key_of;
  for (const auto& f : *counts) key_of[f.name] = f.key;
  const MailOps ops{h.store.db(), h.ctx.credentials, test::short_imap_limits()};

  for (const auto& k : cases) {
    SCOPED_TRACE(k.plain);
    EXPECT_EQ(key_of[k.role], k.role_key);
    const std::string key = key_of[k.plain];
    ASSERT_EQ(key, k.plain);
    auto n = test::run_task(sync_folder(key, a, 60, h.ctx));
    ASSERT_TRUE(n.ok()) << n.error().text;
    // Opened: the body comes from the plain folder.
    h.store.exec("UPDATE messages SET body_text=NULL, body_html=NULL WHERE folder=?1", {key});
    const std::int64_t id = h.count(
        "SELECT id FROM messages WHERE account_id=?1 AND folder=?2 "
        "AND uid=1",
        {a, key});
    auto opened = test::run_task(
        get_message(h.store.db(), default_fetch_raw_message(h.ctx.credentials, h.store.db()), id));
    ASSERT_TRUE(opened.ok()) << opened.error().text;
    EXPECT_NE(opened->body_text.value_or("").find(std::string("This is plain ") + k.plain),
              std::string::npos)
        << opened->body_text.value_or("<none>");

    // Starred: the plain folder's message, not the role folder's of the same UID.
    ASSERT_TRUE(test::run_task(set_flagged(ops, a, key, 1, true)).ok());
    EXPECT_NE(dv->fetch(u, "flags", k.plain, "uid 1").find("\\Flagged"), std::string::npos);
    EXPECT_EQ(dv->fetch(u, "flags", k.role, "uid 1").find("\\Flagged"), std::string::npos);

    // Deleted: to the Trash from the plain folder; the role folder keeps its message.
    auto deleted = test::run_task(delete_message(ops, a, key, 1));
    ASSERT_TRUE(deleted.ok()) << deleted.error().text;
    EXPECT_EQ(dv->fetch(u, "hdr.subject", k.plain).find("plain"), std::string::npos);
    EXPECT_NE(dv->fetch(u, "hdr.subject", k.role).find(std::string("marked ") + k.role),
              std::string::npos);
    EXPECT_NE(dv->fetch(u, "hdr.subject", "Trash").find(std::string("plain ") + k.plain),
              std::string::npos);
  }
}

}  // namespace
}  // namespace qd
