// A folder deleted and created again on the server holds other messages under the same UIDs
// (a new UIDVALIDITY): every operation on a stored UID refuses, acting on nothing, until the
// next synchronisation replaces the folder's rows.
#include <gtest/gtest.h>

#include <functional>

#include "mail/content/message_content.hpp"
#include "mail/imap/imap_client.hpp"
#include "mail/sync/message_ops.hpp"
#include "mail/sync/sync_folder.hpp"
#include "support/run_task.hpp"
#include "support/sync_harness.hpp"

namespace qd {
namespace {

using namespace std::chrono_literals;
using test::mail;
using test::run_task;

ImapLimits quick() {
  ImapLimits l;
  l.busy_wait = 5s;
  l.flag = l.move = l.remove = l.body = 20s;
  return l;
}

// What each UID names on the server: its subject and flags (but \Recent, which only says
// whether a session has looked), folder by folder.
std::string server_state(const test::Dovecot& dv, const test::MailUser& u) {
  std::string out;
  for (const char* folder : {"Work", "INBOX", "Archive", "Junk", "Trash"}) {
    out += std::string(folder) + ":\n" + dv.fetch(u, "uid flags hdr.subject", folder);
  }
  for (auto at = out.find("\\Recent"); at != std::string::npos; at = out.find("\\Recent"))
    out.erase(at, 7);
  return out;
}

TEST(ReplacedFolder, EveryOperationOnAStoredUidRefusesUntilTheNextSync) {
  QD_REQUIRE_DOVECOT(dv);
  auto u = dv->new_user();
  test::SyncHarness h;
  const auto id = h.account(*dv, u);
  ASSERT_EQ(dv->doveadm({"mailbox", "create", "-u", u.address, "Work"}), 0);
  for (const char* s : {"old one", "old two", "old three"})
    ASSERT_TRUE(dv->save(u, "Work", mail("old@example.com", s)));
  ASSERT_TRUE(run_task(sync_folder("Work", id, 300, h.ctx)).ok());
  const MailOps ops{h.ctx.db, h.ctx.credentials, quick()};
  // The cached session has the folder selected under its first UIDVALIDITY.
  ASSERT_TRUE(run_task(set_flagged(ops, id, "Work", 3, true)).ok());

  ASSERT_EQ(dv->doveadm({"mailbox", "delete", "-u", u.address, "Work"}), 0);
  ASSERT_EQ(dv->doveadm({"mailbox", "create", "-u", u.address, "Work"}), 0);
  for (const char* s : {"new one", "new two", "new three"})
    ASSERT_TRUE(dv->save(u, "Work", mail("new@example.com", s)));
  server_state(*dv, u);  // the special-use folders appear on first access
  const std::string before = server_state(*dv, u);
  const auto rows_before =
      h.text("SELECT group_concat(uid || subject || seen || flagged, ',') FROM messages");
  const auto row_id = [&](std::int64_t uid) {
    return h.count("SELECT id FROM messages WHERE folder='Work' AND uid=?1", {uid});
  };

  const std::vector<MsgRef> refs{{id, "Work", 1}, {id, "Work", 2}};
  const auto fetch = default_fetch_raw_message(h.ctx.credentials, h.ctx.db);
  struct Op {
    const char* name;
    std::function<Result<void>()> run;
  };
  auto drop = [](auto r) -> Result<void> {
    if (!r) return std::move(r).error();
    return ok_void();
  };
  // A bulk command names the group it left alone rather than failing.
  auto refused = [](Result<BulkOutcome> r) -> Result<void> {
    if (!r) return std::move(r).error();
    if (!r->failed.empty()) return AppError::other(r->failed.front().error);
    return ok_void();
  };
  const std::vector<Op> operations = {
      {"set_flagged", [&] { return run_task(set_flagged(ops, id, "Work", 1, true)); }},
      {"mark_answered", [&] { return run_task(mark_answered(ops, id, "Work", 1)); }},
      {"mark_read", [&] { return run_task(mark_read(ops, id, "Work", 2, true)); }},
      {"mark_read_bulk", [&] { return refused(run_task(mark_read_bulk(ops, refs, true))); }},
      {"move_to_inbox", [&] { return run_task(move_to_inbox(ops, id, "Work", 1)); }},
      {"archive_message", [&] { return run_task(archive_message(ops, id, "Work", 1)); }},
      {"mark_spam", [&] { return run_task(mark_spam(ops, id, "Work", 2)); }},
      {"delete_message", [&] { return run_task(delete_message(ops, id, "Work", 3)); }},
      {"move_to_inbox_bulk", [&] { return refused(run_task(move_to_inbox_bulk(ops, refs))); }},
      {"delete_bulk", [&] { return refused(run_task(delete_bulk(ops, refs))); }},
      {"get_message", [&] { return drop(run_task(get_message(h.ctx.db, fetch, row_id(1)))); }},
      {"message_attachments",
       [&] { return drop(run_task(message_attachments(h.ctx.db, fetch, id, "Work", 2))); }},
  };
  for (const auto& op : operations) {
    SCOPED_TRACE(op.name);
    auto r = op.run();
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(imap::is_folder_changed(r.error())) << r.error().text;
    EXPECT_EQ(app_error_display(r.error()),
              "the folder changed on the server \xE2\x80\x94 synchronise it again");
    EXPECT_EQ(server_state(*dv, u), before);
    EXPECT_EQ(h.text("SELECT group_concat(uid || subject || seen || flagged, ',') FROM messages"),
              rows_before);
  }
  EXPECT_EQ(h.count("SELECT COUNT(*) FROM messages WHERE body_text IS NOT NULL"), 0);

  // The next synchronisation replaces the rows; then the same UIDs act on what they now name.
  auto again = run_task(sync_folder("Work", id, 300, h.ctx));
  ASSERT_TRUE(again.ok()) << again.error().text;
  EXPECT_EQ(h.text("SELECT group_concat(subject, ',') FROM (SELECT subject FROM messages WHERE "
                   "folder='Work' ORDER BY uid)"),
            "new one,new two,new three");
  ASSERT_TRUE(run_task(set_flagged(ops, id, "Work", 1, true)).ok());
  EXPECT_NE(dv->fetch(u, "flags", "Work", "uid 1").find("\\Flagged"), std::string::npos);
  drop_imap_session(id);
}

}  // namespace
}  // namespace qd
