#include <gtest/gtest.h>

#include "mail/mime/outgoing_check.hpp"
#include "messages/drafts.hpp"
#include "messages/outbox.hpp"
#include "support/mail_store.hpp"

namespace qd {
namespace {

using test::MailStore;

DraftInput draft(std::string body, std::vector<AttachmentInput> atts = {}) {
  DraftInput d;
  d.to = "bob@example.com";
  d.subject = "Hello";
  d.body = std::move(body);
  d.attachments = std::move(atts);
  return d;
}

TEST(Drafts, SaveListGetDelete) {
  MailStore store;
  store.exec("DROP TABLE drafts");  // made again on first use
  auto g = store.lock();
  auto& c = g.conn();

  std::string body;
  for (int i = 0; i < 100; ++i) body += "aé";  // 200 characters, 300 bytes
  const std::vector<AttachmentInput> two = {{"a.pdf", "application/pdf", "QUJD"},
                                            {"b.txt", "text/plain", ""}};
  auto first = save_draft(c, draft(body, two));
  auto second = save_draft(c, draft("short"));
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(*first, *second);
  // Saved later: lists first.
  ASSERT_TRUE(c.execute("UPDATE drafts SET updated_at = 1 WHERE id = ?1", {*second}).ok());
  auto again = draft(body, two);
  again.id = *first;
  again.account_id = 4;
  again.cc = "carol@example.com";
  ASSERT_EQ(*save_draft(c, again), *first);

  auto list = list_drafts(c);
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 2u);
  const DraftListItem& top = (*list)[0];
  EXPECT_EQ(top.id, *first);
  EXPECT_EQ(top.account_id, 4);
  EXPECT_EQ(top.snippet, body.substr(0, 210));  // 140 characters: 70 × "aé"
  EXPECT_EQ(top.attach_count, 2);
  EXPECT_EQ((*list)[1].account_id, std::nullopt);
  EXPECT_EQ(rec::write_record_list(*list)[1]["account_id"], nullptr);

  auto full = get_draft(c, *first);
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full->cc, "carol@example.com");
  EXPECT_EQ(full->bcc, std::nullopt);
  ASSERT_EQ(full->attachments.size(), 2u);
  EXPECT_EQ(full->attachments[0].data_b64, "QUJD");
  EXPECT_EQ(full->attachments[1].mime, "text/plain");
  const auto j = rec::write_record(*full);
  EXPECT_EQ(j["attachments"][0].dump(),
            R"({"filename":"a.pdf","mime":"application/pdf","data_b64":"QUJD"})");
  EXPECT_EQ(j["html"], nullptr);

  ASSERT_TRUE(delete_draft(c, *first).ok());
  ASSERT_TRUE(delete_draft(c, *first).ok());
  auto gone = get_draft(c, *first);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(app_error_display(gone.error()), "database error: Query returned no rows");
}

TEST(Drafts, SavingUnderAVanishedIdCreatesNothing) {
  MailStore store;
  auto g = store.lock();
  auto d = draft("text");
  d.id = 77;
  ASSERT_EQ(*save_draft(g.conn(), d), 77);
  EXPECT_TRUE(list_drafts(g.conn())->empty());
  EXPECT_FALSE(get_draft(g.conn(), 77).ok());
}

TEST(Drafts, UnreadableAttachmentTextCountsAsNone) {
  MailStore store;
  store.exec(
      "INSERT INTO drafts (to_addrs, body, attachments_json) VALUES ('x', 'b', 'not json'), "
      "('y', 'b', '[{\"filename\":\"a\"}]')");
  auto g = store.lock();
  auto list = list_drafts(g.conn());
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].attach_count, 0);
  EXPECT_EQ((*list)[1].attach_count, 0);
  auto full = get_draft(g.conn(), (*list)[0].id);
  ASSERT_TRUE(full.ok());
  EXPECT_TRUE(full->attachments.empty());
}

DraftAttachmentRef keep(std::int64_t i) {
  return {i, std::nullopt};
}
DraftAttachmentRef up(std::int64_t i) {
  return {std::nullopt, i};
}

DraftChanges changes(std::optional<std::int64_t> id, std::vector<std::string> kept = {}) {
  DraftChanges d;
  d.id = id;
  d.to = "bob@example.com";
  d.subject = "Hello";
  d.kept = std::move(kept);
  return d;
}

std::vector<std::string> filenames(const DraftFull& d) {
  std::vector<std::string> out;
  for (const auto& a : d.attachments) out.push_back(a.filename + "=" + a.data_b64);
  return out;
}

TEST(Drafts, ChangesWriteOnlyWhatTheyCarry) {
  MailStore store;
  store.exec("DROP TABLE draft_uploads");  // made again on first use
  auto g = store.lock();
  auto& c = g.conn();
  auto a = stage_draft_attachment(c, {"a.pdf", "application/pdf", "QUFB"});
  auto b = stage_draft_attachment(c, {"b.txt", "text/plain", "QkJC"});
  ASSERT_TRUE(a.ok() && b.ok());

  auto first = changes(std::nullopt);
  first.body = "one";
  first.html = "<p>one</p>";
  first.attachments = {up(*a), up(*b)};
  auto id = save_draft_changes(c, first);
  ASSERT_TRUE(id.ok()) << app_error_display(id.error());
  auto d = get_draft(c, *id);
  EXPECT_EQ(d->body, "one");
  EXPECT_EQ(filenames(*d), (std::vector<std::string>{"a.pdf=QUFB", "b.txt=QkJC"}));
  // The files stay rows of their own: a later save of the text never rewrites them.
  EXPECT_EQ(*c.query_column<std::int64_t>("SELECT count(*) FROM draft_uploads"),
            std::vector<std::int64_t>{2});
  EXPECT_EQ(*c.query_column<std::string>("SELECT attachments_json FROM drafts"),
            std::vector<std::string>{"[]"});

  // The subject changes; body, HTML and attachments stay as stored.
  auto subject = changes(*id, {"body", "html", "attachments"});
  subject.subject = "New subject";
  subject.cc = "carol@example.com";
  ASSERT_EQ(*save_draft_changes(c, subject), *id);
  d = get_draft(c, *id);
  EXPECT_EQ(d->subject, "New subject");
  EXPECT_EQ(d->cc, "carol@example.com");
  EXPECT_EQ(d->body, "one");
  EXPECT_EQ(d->html, "<p>one</p>");
  EXPECT_EQ(filenames(*d).size(), 2u);

  // The HTML cleared, the first file removed, a new one after the second.
  auto c3 = stage_draft_attachment(c, {"c.csv", "text/csv", "Q0ND"});
  auto edit = changes(*id, {"body"});
  edit.html = std::nullopt;
  edit.attachments = {keep(1), up(*c3)};
  ASSERT_EQ(*save_draft_changes(c, edit), *id);
  d = get_draft(c, *id);
  EXPECT_EQ(d->body, "one");
  EXPECT_EQ(d->html, std::nullopt);
  EXPECT_EQ(filenames(*d), (std::vector<std::string>{"b.txt=QkJC", "c.csv=Q0ND"}));
  EXPECT_EQ(list_drafts(c)->front().attach_count, 2);
  // The removed file went with the save that dropped it.
  EXPECT_EQ(*c.query_column<std::string>("SELECT filename FROM draft_uploads ORDER BY id"),
            (std::vector<std::string>{"b.txt", "c.csv"}));

  // Deleting the draft deletes its files.
  ASSERT_TRUE(delete_draft(c, *id).ok());
  EXPECT_EQ(*c.query_column<std::int64_t>("SELECT count(*) FROM draft_uploads"),
            std::vector<std::int64_t>{0});
}

// Drafts saved before files had rows of their own hold them in the row's text: they read as
// they did, and a save of changes moves the ones it keeps into files; a whole save (the send
// path's) puts its list in the text and drops the draft's files.
TEST(Drafts, AttachmentsInTheRowsTextReadAndMoveOut) {
  MailStore store;
  auto g = store.lock();
  auto& c = g.conn();
  const auto id = *save_draft(
      c, draft("old", {{"a.pdf", "application/pdf", "QUFB"}, {"b.txt", "text/plain", "QkJC"}}));
  EXPECT_EQ(filenames(*get_draft(c, id)), (std::vector<std::string>{"a.pdf=QUFB", "b.txt=QkJC"}));

  auto subject = changes(id, {"body", "html", "attachments"});
  subject.subject = "Kept as they are";
  ASSERT_TRUE(save_draft_changes(c, subject).ok());
  EXPECT_EQ(list_drafts(c)->front().attach_count, 2);

  const auto added = *stage_draft_attachment(c, {"c.csv", "text/csv", "Q0ND"});
  auto edit = changes(id, {"body", "html"});
  edit.attachments = {keep(1), up(added)};
  ASSERT_TRUE(save_draft_changes(c, edit).ok());
  const auto d = get_draft(c, id);
  EXPECT_EQ(d->body, "old");
  EXPECT_EQ(filenames(*d), (std::vector<std::string>{"b.txt=QkJC", "c.csv=Q0ND"}));
  EXPECT_EQ(*c.query_column<std::string>("SELECT attachments_json FROM drafts"),
            std::vector<std::string>{"[]"});
  EXPECT_EQ(list_drafts(c)->front().attach_count, 2);

  auto whole = draft("sent back", {{"d.txt", "text/plain", "RA=="}});
  whole.id = id;
  ASSERT_EQ(*save_draft(c, whole), id);
  EXPECT_EQ(filenames(*get_draft(c, id)), std::vector<std::string>{"d.txt=RA=="});
  EXPECT_EQ(*c.query_column<std::int64_t>("SELECT count(*) FROM draft_uploads"),
            std::vector<std::int64_t>{0});
}

TEST(Drafts, ChangesThatCannotBeMetChangeNothing) {
  MailStore store;
  auto g = store.lock();
  auto& c = g.conn();
  auto first = changes(std::nullopt);
  first.body = "kept";
  first.attachments = {up(*stage_draft_attachment(c, {"a", "text/plain", "QQ=="}))};
  const auto id = *save_draft_changes(c, first);
  const auto held = *stage_draft_attachment(c, {"b", "text/plain", "Qg=="});

  struct Case {
    const char* what;
    DraftChanges in;
    const char* error;
  } cases[] = {
      {"a kept index past the list", changes(id), "the draft's attachment is no longer stored"},
      {"an upload never made", changes(id), "the attachment sent ahead is no longer held"},
      {"a reference naming both", changes(id),
       "a draft attachment names either a kept one or an upload"},
      {"an unknown kept field", changes(id, {"subject"}), "unknown draft field: subject"},
      {"a new draft leaving fields out", changes(std::nullopt, {"body"}),
       "a new draft carries every field"},
      {"another draft's file", changes(id), "the attachment sent ahead is no longer held"},
  };
  cases[0].in.attachments = {up(held), keep(1)};
  cases[1].in.attachments = {up(999)};
  cases[2].in.attachments = {DraftAttachmentRef{0, held}};
  auto other = changes(std::nullopt);
  other.attachments = {up(*stage_draft_attachment(c, {"o", "text/plain", "Tw=="}))};
  const auto others_file = other.attachments[0].upload;
  ASSERT_TRUE(save_draft_changes(c, other).ok());
  cases[5].in.attachments = {up(*others_file)};
  for (auto& k : cases) {
    SCOPED_TRACE(k.what);
    k.in.subject = "changed";
    auto r = save_draft_changes(c, k.in);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(app_error_display(r.error()), k.error);
    auto d = get_draft(c, id);
    EXPECT_EQ(d->subject, "Hello");
    EXPECT_EQ(d->body, "kept");
    EXPECT_EQ(d->attachments.size(), 1u);
  }
  // The file held for a failed save is still there for the next one.
  auto retry = changes(id, {"body"});
  retry.attachments = {keep(0), up(held)};
  ASSERT_TRUE(save_draft_changes(c, retry).ok());
  EXPECT_EQ(get_draft(c, id)->attachments.size(), 2u);
  EXPECT_EQ(list_drafts(c)->size(), 2u);

  // A draft deleted meanwhile is not made again.
  ASSERT_TRUE(delete_draft(c, id).ok());
  EXPECT_EQ(*save_draft_changes(c, changes(id, {"body"})), id);
  EXPECT_EQ(list_drafts(c)->size(), 1u);
}

TEST(Drafts, FilesHeldADayUnusedAreDropped) {
  MailStore store;
  auto g = store.lock();
  auto& c = g.conn();
  const auto old = *stage_draft_attachment(c, {"old", "text/plain", "QQ=="});
  ASSERT_TRUE(
      c.execute("UPDATE draft_uploads SET created_at = created_at - 86401 WHERE id=?1", {old})
          .ok());
  // A draft's own file stays however old it is.
  auto named = changes(std::nullopt);
  named.attachments = {up(*stage_draft_attachment(c, {"kept", "text/plain", "Qw=="}))};
  const auto draft_id = *save_draft_changes(c, named);
  ASSERT_TRUE(c.execute("UPDATE draft_uploads SET created_at = created_at - 86401").ok());
  const auto recent = *stage_draft_attachment(c, {"new", "text/plain", "Qg=="});
  EXPECT_EQ(*c.query_column<std::int64_t>("SELECT id FROM draft_uploads ORDER BY id"),
            (std::vector<std::int64_t>{*named.attachments[0].upload, recent}));
  EXPECT_EQ(get_draft(c, draft_id)->attachments.size(), 1u);
}

TEST(Outbox, ScheduleListCancel) {
  MailStore store;
  const auto account = store.add_account();
  auto g = store.lock();
  auto& c = g.conn();
  SendInput in;
  in.account_id = account;
  in.to = "bob@example.com";
  in.subject = "Later";
  in.attachments = {{"a.pdf", "application/pdf", "QUJD"}};
  auto late = schedule_message(c, in, 2'000'000'000);
  in.attachments.clear();
  auto past = schedule_message(c, in, 10);  // due at once
  auto failed = schedule_message(c, in, 500);
  auto sending = schedule_message(c, in, 600);
  ASSERT_TRUE(late.ok() && past.ok() && failed.ok() && sending.ok());
  ASSERT_TRUE(
      c.execute("UPDATE outbox SET status='failed', error='smtp: refused' WHERE id=?1", {*failed})
          .ok());
  ASSERT_TRUE(c.execute("UPDATE outbox SET status='sending' WHERE id=?1", {*sending}).ok());
  ASSERT_TRUE(c.execute("UPDATE outbox SET attachments_json='[' WHERE id=?1", {*past}).ok());

  auto list = list_outbox(c);
  ASSERT_TRUE(list.ok());
  std::vector<std::int64_t> order;
  for (const auto& o : *list) order.push_back(o.id);
  EXPECT_EQ(order, (std::vector<std::int64_t>{*past, *failed, *sending, *late}));
  EXPECT_EQ((*list)[0].status, "pending");
  EXPECT_EQ((*list)[0].attach_count, 0);
  EXPECT_EQ((*list)[1].error, "smtp: refused");
  EXPECT_EQ((*list)[3].attach_count, 1);
  EXPECT_EQ(outbox_json(*list)[0]["error"], nullptr);

  for (auto id : {*failed, *sending, *late, std::int64_t{9999}})
    ASSERT_TRUE(cancel_outbox(c, id).ok());
  list = list_outbox(c);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].id, *sending);
  EXPECT_EQ((*list)[1].status, "sending");
}

// What a direct send refuses is refused when queued too: no row waits to add recipients.
TEST(Outbox, AddressFieldsThatWouldAddRecipientsQueueNothing) {
  MailStore store;
  const auto account = store.add_account();
  const std::string line_break(kRecipientsLineBreakText);
  struct Case {
    std::string to, cc, bcc, sender_name, want;
  };
  const std::vector<Case> cases = {
      {"a@example.com\r\nBcc: b@example.org", "", "", "Me", line_break},
      {"a@example.com", "", std::string("b@example.org\0", 14), "Me", line_break},
      {"a@example.com", "c@example.org\n", "", "Me", line_break},
      {"a@example.com", "", "", "Me\nBcc: e@example.org", std::string(kSenderNameLineBreakText)},
      {"bob", "", "", "Me", "a recipient has no domain: bob"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to + " | " + c.cc + " | " + c.bcc + " | " + c.sender_name);
    store.exec("UPDATE accounts SET name=?1 WHERE id=?2", {c.sender_name, account});
    auto g = store.lock();
    SendInput in;
    in.account_id = account;
    in.to = c.to;
    if (!c.cc.empty()) in.cc = c.cc;
    if (!c.bcc.empty()) in.bcc = c.bcc;
    auto r = schedule_message(g.conn(), in, 10);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(app_error_display(r.error()), c.want);
    EXPECT_TRUE(list_outbox(g.conn())->empty());
  }
}

TEST(Outbox, UnknownAccountQueuesNothing) {
  MailStore store;
  auto g = store.lock();
  SendInput in;
  in.account_id = 42;
  in.to = "bob@example.com";
  auto r = schedule_message(g.conn(), in, 10);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(app_error_display(r.error()), "database error: FOREIGN KEY constraint failed");
  EXPECT_TRUE(list_outbox(g.conn())->empty());
}

}  // namespace
}  // namespace qd
