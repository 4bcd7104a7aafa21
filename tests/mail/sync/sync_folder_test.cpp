// Folder synchronisation against Dovecot: rows, the new-mail notice, flags from another
// device, pages, folder keys, UIDVALIDITY changes and the bodies of delivery reports.
#include "mail/sync/sync_folder.hpp"

#include <gtest/gtest.h>

#include "mail/sync/envelope_record.hpp"
#include "support/run_task.hpp"
#include "support/sync_harness.hpp"

namespace qd {
namespace {

using test::mail;

// The one seeded message with an attachment: a two-part multipart/mixed whose second part is
// marked as an attachment. Its Date carries a +0100 offset, so 09:00 there is 08:00 UTC, the
// instant the date_ts check expects as 1796198400.
constexpr const char* kWithAttachment =
    "From: Files <files@example.com>\r\n"
    "To: me@example.com\r\n"
    "Subject: report\r\n"
    "Date: Wed, 02 Dec 2026 09:00:00 +0100\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
    "--b\r\nContent-Type: text/plain\r\n\r\nsee attached\r\n"
    "--b\r\nContent-Type: application/pdf; name=r.pdf\r\n"
    "Content-Disposition: attachment; filename=r.pdf\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0=\r\n--b--\r\n";

// Six messages are saved in a known order into a new user's inbox, so the checks can name them by
// UIDs 1 to 6. The first run must store and announce them all; the second, after a flag change on
// the server, must change the flags and nothing else.
TEST(SyncFolder, SeededInboxRowsNoticeAndSecondRun) {
  QD_REQUIRE_DOVECOT(dv);
  auto u = dv->new_user();
  test::SyncHarness h;
  const auto id = h.account(*dv, u, "Work mail");
  ASSERT_TRUE(dv->save(u, "INBOX", mail("a@example.com", "first")));
  ASSERT_TRUE(dv->save(u, "INBOX", kWithAttachment));
  // Both header fields hold RFC 2047 encoded words, the name in Q form and the subject in B form.
  // The row must hold decoded UTF-8: =C3=BC, for instance, becomes ü.
  ASSERT_TRUE(dv->save(u, "INBOX",
                       mail("=?UTF-8?Q?J=C3=BCrgen_M=C3=BCller?= <jm@example.com>",
                            "=?UTF-8?B?R3LDvMOfZSBhdXMgS8O2bG4=?=")));
  // The empty third argument leaves this message without a Date field, while the next one has a
  // Date that cannot be parsed. These are the two ways to reach the arrival time.
  ASSERT_TRUE(dv->save(u, "INBOX", mail("nodate@example.com", "undated", "")));
  ASSERT_TRUE(dv->save(u, "INBOX", mail("bad@example.com", "bad date", "Date: someday\r\n")));
  ASSERT_TRUE(dv->save(u, "INBOX", mail("f@example.com", "sixth")));

  auto first = test::run_task(sync_folder("INBOX", id, 300, h.ctx));
  ASSERT_TRUE(first.ok()) << first.error().text;
  // The result counts the rows new to the store in this run, not the messages in the folder; the
  // second run below returns 0 with the same six messages present.
  EXPECT_EQ(*first, 6u);
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM messages WHERE account_id=?1 AND folder='INBOX'", {id}),
            6);
  EXPECT_EQ(h.text("SELECT subject FROM messages WHERE uid=3"), "Grüße aus Köln");
  EXPECT_EQ(h.text("SELECT from_name FROM messages WHERE uid=3"), "Jürgen Müller");
  EXPECT_EQ(h.text("SELECT from_addr FROM messages WHERE uid=3"), "jm@example.com");
  EXPECT_EQ(h.text("SELECT to_addrs FROM messages WHERE uid=3"), "me@example.com");
  EXPECT_EQ(h.text("SELECT snippet FROM messages WHERE uid=3"), "Grüße aus Köln");
  // The harness shows an SQL NULL as "<null>". A From that is a bare address must leave the name
  // NULL rather than store an empty string or a copy of the address.
  EXPECT_EQ(h.text("SELECT from_name FROM messages WHERE uid=1"), "<null>");
  EXPECT_EQ(h.count("SELECT has_attach FROM messages WHERE uid=2"), 1);
  EXPECT_EQ(h.count("SELECT has_attach FROM messages WHERE uid=1"), 0);
  EXPECT_EQ(h.count("SELECT date_ts FROM messages WHERE uid=2"), 1'796'198'400);
  // Without a usable Date the arrival time stands in.
  EXPECT_GT(h.count("SELECT date_ts FROM messages WHERE uid=4"), 1'700'000'000);
  // The arrival time depends on when the test runs, so only a lower bound can be checked. It still
  // fails for 0, the value a message without any date would get.
  EXPECT_GT(h.count("SELECT date_ts FROM messages WHERE uid=5"), 1'700'000'000);

  auto events = h.take_events();
  // This must stop the test on a mismatch, since the lines below index both events. Order matters
  // too: the lists are told to refresh before the notice goes out.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "inbox-updated");
  // The dump is compared as text, so an extra field, a missing one or a different field order
  // fails the check.
  EXPECT_EQ(events[0].second["folders"].dump(),
            R"([{"account_id":)" + std::to_string(id) + R"(,"folder":"INBOX","gone":false}])");
  EXPECT_EQ(events[1].first, "new-mail");
  const OJson& p = events[1].second;
  // Collecting the keys pins the whole shape of the notice: a field added to the payload fails
  // here even if the known ones are right.
  std::vector<std::string> keys;
  for (const auto& [k, v] : p.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"account", "count", "items"}));
  EXPECT_EQ(p["account"], "Work mail");
  EXPECT_EQ(p["count"], 6);
  // The notice counts all six messages but lists only five. Newest first, the items are UIDs 6, 5,
  // 4, 3 and 2, which is why index 3 is the message with UID 3.
  ASSERT_EQ(p["items"].size(), 5u);
  EXPECT_EQ(p["items"][0]["from"], "f@example.com");  // newest first
  EXPECT_EQ(p["items"][0]["subject"], "sixth");
  EXPECT_EQ(p["items"][3]["subject"], "Grüße aus Köln");

  // Read elsewhere: the flag follows, the row keeps its text.
  h.store.exec("UPDATE messages SET body_text='kept' WHERE uid=1");
  // The change is made through doveadm, past the sync code, as another client would make it. Both
  // flags are set so that seen + flagged below reaches 2 only if each of them arrived.
  ASSERT_EQ(dv->doveadm({"flags", "add", "-u", u.address, "\\Seen \\Flagged", "mailbox", "INBOX",
                         "uid", "1"}),
            0);
  auto second = test::run_task(sync_folder("INBOX", id, 300, h.ctx));
  ASSERT_TRUE(second.ok()) << second.error().text;
  EXPECT_EQ(*second, 0u);
  // No news, but the lists showing the message are drawn again.
  const auto marked = h.take_events();
  ASSERT_EQ(marked.size(), 1u);
  EXPECT_EQ(marked[0].first, "inbox-updated");
  EXPECT_EQ(h.count("SELECT seen + flagged FROM messages WHERE uid=1"), 2);
  // body_text was written straight into the store above, so it survives only if the second run
  // updates the flags in place instead of replacing the row.
  EXPECT_EQ(h.text("SELECT body_text FROM messages WHERE uid=1"), "kept");
}

// Two rules about which rows a run writes: the page size keeps the newest messages, and the folder
// text passed in is itself the key the rows are stored under.
TEST(SyncFolder, NewestPageOnlyAndFolderKeyAsGiven) {
  QD_REQUIRE_DOVECOT(dv);
  auto u = dv->new_user();
  test::SyncHarness h;
  const auto id = h.account(*dv, u);
  for (int i = 1; i <= 5; ++i) {
    ASSERT_TRUE(dv->save(u, "INBOX", mail("x@example.com", "m" + std::to_string(i))));
  }
  auto page = test::run_task(sync_folder("INBOX", id, 3, h.ctx));
  ASSERT_TRUE(page.ok()) << page.error().text;
  EXPECT_EQ(*page, 3u);
  // With UIDs 1 to 5 and a page of 3, UIDs 3, 4 and 5 are stored. A minimum of 1 would mean the
  // page was taken from the old end.
  EXPECT_EQ(h.count("SELECT MIN(uid) FROM messages WHERE folder='INBOX'"), 3);
  // Drains the events of the first run, so that the single event expected further down can only
  // come from the "Inbox" run.
  h.take_events();

  // "Inbox" is the server's inbox, but its rows live under the key as given, unannounced.
  auto other = test::run_task(sync_folder("Inbox", id, 300, h.ctx));
  ASSERT_TRUE(other.ok()) << other.error().text;
  // All five count as new although three of the same messages are already stored under "INBOX":
  // rows are told apart by the key as given, not by the server folder behind it.
  EXPECT_EQ(*other, 5u);
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM messages WHERE folder='Inbox'"), 5);
  const auto events = h.take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second["folders"][0]["folder"], "Inbox");
}

// CR and LF end an IMAP command line, so a folder text holding them could put a second command on
// the connection, as in the first case. A NUL byte is refused with the same error text.
TEST(SyncFolder, FolderTextWithLineBreaksRefusedBeforeConnecting) {
  test::SyncHarness h;
  for (std::string bad :
       {std::string("INBOX\r\nA1 LOGOUT"), std::string("IN\nBOX"), std::string("IN\0BOX", 6)}) {
    // Account 999 does not exist: the refusal comes before the store is even asked.
    auto r = test::run_task(sync_folder(bad, 999, 300, h.ctx));
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().text.find("line breaks"), std::string::npos) << r.error().text;
  }
}

// A UID names a message only together with its folder's UIDVALIDITY. Once that changes, stored
// rows and the user's marks keyed by UID may point at the wrong mail, so both must go before the
// folder is filled again.
TEST(SyncFolder, UidValidityChangePurgesRowsAndSideRowsWithoutNotice) {
  QD_REQUIRE_DOVECOT(dv);
  auto u = dv->new_user();
  test::SyncHarness h;
  const auto id = h.account(*dv, u);
  ASSERT_TRUE(dv->save(u, "INBOX", mail("a@example.com", "old one")));
  ASSERT_TRUE(dv->save(u, "INBOX", mail("b@example.com", "old two")));
  ASSERT_EQ(dv->doveadm({"mailbox", "create", "-u", u.address, "Work"}), 0);
  ASSERT_TRUE(dv->save(u, "Work", mail("c@example.com", "work old")));
  ASSERT_TRUE(test::run_task(sync_folder("INBOX", id, 300, h.ctx)).ok());
  ASSERT_TRUE(test::run_task(sync_folder("Work", id, 300, h.ctx)).ok());
  h.take_events();
  // Each folder gets a mark on UID 1 in all three side tables. If one survived the reset of Work,
  // it would attach itself to "work new", which takes UID 1 there.
  for (const char* folder : {"INBOX", "Work"}) {
    h.store.exec("INSERT INTO todo_hidden (account_id, folder, uid) VALUES (?1, ?2, 1)",
                 {id, folder});
    h.store.exec("INSERT INTO snoozed (account_id, folder, uid, until_ts) VALUES (?1, ?2, 1, 9)",
                 {id, folder});
    h.store.exec("INSERT INTO followups (account_id, folder, uid) VALUES (?1, ?2, 1)",
                 {id, folder});
  }
  // The control row: the purge must be limited to the folder being synchronised, so this mark
  // under another key has to be there at the end.
  h.store.exec("INSERT INTO todo_hidden (account_id, folder, uid) VALUES (?1, 'SENT', 1)", {id});

  // Another device empties both folders and resets them: the inbox gets a new UIDVALIDITY,
  // and in the recreated Work folder UID 1 names another message.
  ASSERT_EQ(dv->doveadm({"expunge", "-u", u.address, "mailbox", "INBOX", "all"}), 0);
  // Setting the value by hand gives a known number, 7, that the last check can look for in the
  // folders table.
  ASSERT_EQ(dv->doveadm({"mailbox", "update", "-u", u.address, "--uid-validity", "7",
                         "--min-next-uid", "1", "INBOX"}),
            0);
  ASSERT_TRUE(dv->save(u, "INBOX", mail("n@example.com", "new one")));
  ASSERT_EQ(dv->doveadm({"mailbox", "delete", "-u", u.address, "Work"}), 0);
  ASSERT_EQ(dv->doveadm({"mailbox", "create", "-u", u.address, "Work"}), 0);
  ASSERT_TRUE(dv->save(u, "Work", mail("d@example.com", "work new")));

  auto inbox = test::run_task(sync_folder("INBOX", id, 300, h.ctx));
  ASSERT_TRUE(inbox.ok()) << inbox.error().text;
  EXPECT_EQ(*inbox, 1u);  // rewritten rows count as new ...
  // Other events are allowed here; only the notice is ruled out, as the user would otherwise be
  // told of mail that was merely read in again.
  for (const auto& [name, payload] : h.take_events())
    EXPECT_NE(name, "new-mail");  // ... but are no news
  auto work = test::run_task(sync_folder("Work", id, 300, h.ctx));
  ASSERT_TRUE(work.ok()) << work.error().text;
  EXPECT_EQ(*work, 1u);

  EXPECT_EQ(h.count("SELECT COUNT(*) FROM messages WHERE folder='INBOX'"), 1);
  EXPECT_EQ(h.text("SELECT subject FROM messages WHERE folder='INBOX'"), "new one");
  EXPECT_EQ(h.text("SELECT subject FROM messages WHERE folder='Work'"), "work new");
  for (const char* table : {"todo_hidden", "snoozed", "followups"}) {
    EXPECT_EQ(
        h.count(std::string("SELECT COUNT(*) FROM ") + table + " WHERE folder IN ('INBOX','Work')"),
        0)
        << table;
  }
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM todo_hidden WHERE folder='SENT'"), 1);
  // The new value must be saved with the rows. Were the old one kept, the next run would see a
  // change again and purge the folder once more.
  EXPECT_EQ(h.count("SELECT uid_validity FROM folders WHERE account_id=?1 AND name='INBOX'", {id}),
            7);
}

// A delivery report from `sender` whose body names the failed address; `padding` lines make
// it larger.
std::string report_mail(const std::string& sender, int padding = 0) {
  // The failure line sits in the first text part, which is the text the body checks look for.
  std::string m = "From: " + sender +
                  "\r\nTo: me@example.com\r\nSubject: Delivery Status Notification "
                  "(Failure)\r\nDate: Tue, 01 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
                  "Content-Type: multipart/report; report-type=delivery-status; boundary=b\r\n\r\n"
                  "--b\r\nContent-Type: text/plain\r\n\r\n<gone@lead.example>: 550 5.1.1 User "
                  "unknown\r\n";
  // Padding goes into the text part, before the next boundary, so it enlarges that part as well as
  // the whole message. 400 lines add about 16 KB.
  for (int i = 0; i < padding; ++i)
    m += "The original message follows, line " + std::to_string(i) + ".\r\n";
  return m +
         "--b\r\nContent-Type: message/delivery-status\r\n\r\nFinal-Recipient: rfc822; "
         "gone@lead.example\r\nStatus: 5.1.1\r\n--b--\r\n";
}

// Two conditions decide whether a body is fetched during synchronisation: the message is
// recognised as a delivery report, and the folder is the inbox. The saved mail covers three kinds
// of sender in the inbox and a report in Work that meets only the first condition.
TEST(SyncFolder, InboxDeliveryReportsComeWithTheirBodiesOtherMailWithout) {
  QD_REQUIRE_DOVECOT(dv);
  auto u = dv->new_user();
  test::SyncHarness h;
  const auto id = h.account(*dv, u);
  ASSERT_TRUE(dv->save(u, "INBOX", mail("ann@example.com", "hello")));
  ASSERT_TRUE(dv->save(u, "INBOX", report_mail("MAILER-DAEMON@mx.example.com")));
  ASSERT_TRUE(dv->save(u, "INBOX", report_mail("Mail System <postmaster@mx.example.com>")));
  // Exchange's reports come from an address of its own: known by their form.
  ASSERT_TRUE(
      dv->save(u, "INBOX",
               report_mail("Microsoft Outlook "
                           "<MicrosoftExchange329e71ec88ae4615bbc36ab6ce41109e@contoso.example>")));
  ASSERT_EQ(dv->doveadm({"mailbox", "create", "-u", u.address, "Work"}), 0);
  ASSERT_TRUE(dv->save(u, "Work", report_mail("MAILER-DAEMON@mx.example.com")));

  auto inbox = test::run_task(sync_folder("INBOX", id, 300, h.ctx));
  ASSERT_TRUE(inbox.ok()) << inbox.error().text;
  EXPECT_EQ(*inbox, 4u);
  // The inner query sorts by UID, so the text reads as one digit per message: ordinary mail first,
  // then the three reports.
  EXPECT_EQ(h.text("SELECT group_concat(delivery_report, ',') FROM (SELECT delivery_report FROM "
                   "messages WHERE folder='INBOX' ORDER BY uid)"),
            "0,1,1,1");
  for (int uid : {2, 3, 4}) {
    const std::string body =
        h.text("SELECT body_text FROM messages WHERE folder='INBOX' AND uid=?1", {uid});
    EXPECT_NE(body.find("<gone@lead.example>: 550 5.1.1 User unknown"), std::string::npos)
        << uid << ": " << body;
  }
  // Ordinary mail waits to be opened, and so does a report outside the inbox.
  EXPECT_EQ(h.text("SELECT body_text FROM messages WHERE folder='INBOX' AND uid=1"), "<null>");
  ASSERT_TRUE(test::run_task(sync_folder("Work", id, 300, h.ctx)).ok());
  EXPECT_EQ(h.text("SELECT body_text FROM messages WHERE folder='Work'"), "<null>");
  // Fetched without being marked read.
  std::string flags;
  // Fetching a body with plain BODY[] sets \Seen on the server, whereas BODY.PEEK[] does not. The
  // server's flags are read here and the store's own column after them, since either could be
  // wrong alone.
  ASSERT_EQ(dv->doveadm({"fetch", "-u", u.address, "flags", "mailbox", "INBOX", "all"}, &flags), 0);
  EXPECT_EQ(flags.find("\\Seen"), std::string::npos) << flags;
  EXPECT_EQ(h.count("SELECT SUM(seen) FROM messages"), 0);
}

// A body that cannot be fetched must not cost the run its rows or its notice. The row stays
// without a body, and that missing body is what a later run fills in.
TEST(SyncFolder, AReportBodyPastTheLimitsLeavesTheRunWholeAndComesNextRun) {
  QD_REQUIRE_DOVECOT(dv);
  auto u = dv->new_user();
  test::SyncHarness h;
  const auto id = h.account(*dv, u);
  ASSERT_TRUE(dv->save(u, "INBOX", mail("ann@example.com", "hello")));
  ASSERT_TRUE(dv->save(u, "INBOX", report_mail("MAILER-DAEMON@mx.example.com", 400)));

  // The headers fit in one literal, the whole report does not.
  ImapLimits small;
  // 8 << 10 is 8192 bytes, about half of what the 400 padding lines take up, so the report exceeds
  // the limit even if only its text part is asked for.
  small.client.parser.max_literal = 8u << 10;
  auto first = test::run_task(sync_folder("INBOX", id, 300, h.ctx, small));
  ASSERT_TRUE(first.ok()) << first.error().text;
  EXPECT_EQ(*first, 2u);
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM messages WHERE folder='INBOX'"), 2);
  auto events = h.take_events();
  ASSERT_EQ(events.size(), 2u);
  // The notice counts both messages, so the report is announced although its body did not come.
  EXPECT_EQ(events[1].second["count"], 2);
  EXPECT_EQ(h.text("SELECT body_text FROM messages WHERE uid=2"), "<null>");

  auto second = test::run_task(sync_folder("INBOX", id, 300, h.ctx));
  ASSERT_TRUE(second.ok()) << second.error().text;
  // No new row, yet the body is now present: filling in a report's body is separate from adding
  // messages and does not count as news. This run uses the default limits.
  EXPECT_EQ(*second, 0u);
  EXPECT_NE(h.text("SELECT body_text FROM messages WHERE uid=2").find("550 5.1.1"),
            std::string::npos);
}

// A reply is stored with the first message of its thread, read from the References field or,
// without one, from the envelope's In-Reply-To.
TEST(SyncFolder, RepliesKeepTheRootOfTheirThread) {
  QD_REQUIRE_DOVECOT(dv);
  auto u = dv->new_user();
  test::SyncHarness h;
  const auto id = h.account(*dv, u);
  // The third argument of mail() takes the place of its Date field, as the undated message in the
  // first test shows, so the replies pass a date along with their thread fields.
  const std::string date = "Date: Tue, 01 Dec 2026 10:00:00 +0000\r\n";
  ASSERT_TRUE(dv->save(u, "INBOX", test::mail("a@example.com", "no thread")));
  ASSERT_TRUE(dv->save(u, "INBOX",
                       test::mail("b@acme.test", "Samples",
                                  date + "In-Reply-To: <fw@acme.test>\r\nReferences: "
                                         "<touch@us.test>\r\n <fw@acme.test>\r\n")));
  ASSERT_TRUE(dv->save(
      u, "INBOX",
      test::mail("c@acme.test", "Re: Samples", date + "In-Reply-To: <touch@us.test>\r\n")));
  auto synced = test::run_task(sync_folder("INBOX", id, 300, h.ctx));
  ASSERT_TRUE(synced.ok()) << synced.error().text;
  EXPECT_EQ(h.text("SELECT thread_root FROM messages WHERE uid=1"), "<null>");
  EXPECT_EQ(h.text("SELECT thread_root FROM messages WHERE uid=2"), "<touch@us.test>");
  EXPECT_EQ(h.text("SELECT thread_root FROM messages WHERE uid=3"), "<touch@us.test>");
}

// The same choice tested without a server: the first usable id in References wins, then the first
// in In-Reply-To, and an empty string means there is no thread.
TEST(EnvelopeRecord, TheRootOfTheThreadARepliesAnswers) {
  struct Case {
    // The two inputs differ in form: in_reply_to is the bare value from the envelope, references
    // the raw header block with its field name, folds and closing blank line.
    const char* what;
    std::string in_reply_to, references, want;
  };
  const Case cases[] = {
      {"none", "", "", ""},
      {"References' first id, folded", "<a@x.test>",
       "References:\r\n <r1@x.test>\r\n <a@x.test>\r\n\r\n", "<r1@x.test>"},
      {"side by side without a space", "<a@x.test>", "References: <r1@x.test><r2@x.test>\r\n\r\n",
       "<r1@x.test>"},
      {"without References, In-Reply-To's, a comment after it", "<a@x.test> (Ann's mail of Monday)",
       "", "<a@x.test>"},
      {"text that is no id is passed over", "<not an id> <> <open@x.test",
       "References: broken <> <r1@x.test>\r\n\r\n", "<r1@x.test>"},
      {"neither holds an id", "<not an id>", "References: broken\r\n\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(thread_root_id(c.in_reply_to, c.references), c.want);
  }
}

// The instant comes from the Date header, then from the server's internal date, and is 0 when
// neither can be read.
TEST(EnvelopeRecord, DatesAndUnknownParts) {
  struct Case {
    const char* date;
    const char* internal;
    std::int64_t want;
  };
  // In the first row the two dates are a day apart and the header's wins. In the second, 11:00
  // +0100 is 10:00 UTC, hence the same number. The third has the space-padded day that IMAP uses
  // for days below 10.
  const Case cases[] = {
      {"Tue, 01 Dec 2026 10:00:00 +0000", "02-Dec-2026 10:00:00 +0000", 1'796'119'200},
      {"", "01-Dec-2026 11:00:00 +0100", 1'796'119'200},
      {"not a date", " 1-Dec-2026 10:00:00 +0000", 1'796'119'200},
      {"", "", 0},
  };
  for (const auto& c : cases) {
    imap::FetchedMessage m;
    m.uid = 4;
    m.internal_date = c.internal;
    // The envelope is optional and starts out empty, so it has to be created before its date can
    // be set.
    m.envelope.emplace();
    m.envelope->date = c.date;
    EXPECT_EQ(envelope_to_record(m).date_ts, c.want) << c.date << " / " << c.internal;
  }
  imap::FetchedMessage bare;  // no envelope, no structure
  bare.flags = {"\\Answered"};
  // A message without an envelope must still convert: the flags are taken over, the subject
  // becomes an empty string and the sender's name stays unset, which is kept distinct from empty.
  const auto r = envelope_to_record(bare);
  EXPECT_TRUE(r.answered);
  EXPECT_FALSE(r.seen);
  EXPECT_EQ(r.subject, "");
  EXPECT_FALSE(r.from_name.has_value());
}

}  // namespace
}  // namespace qd
