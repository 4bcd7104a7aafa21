/*
 * Checks the life of an outreach sequence against a real database: creating, activating, pausing,
 * stopping, resuming and deleting it, finding replies and bounces, and telling whether anything
 * can send. Most tests build an OutreachStore, force its rows into a starting state, run one
 * command on the locked connection and compare a condensed text of the rows or the error shown to
 * the user. Helpers that go through the store run while the test does not hold its lock, so guards
 * are released or go out of scope before the rows are checked.
 */
#include <gtest/gtest.h>

#include <functional>

#include "gui/tray_title.hpp"
#include "outreach/leads.hpp"
#include "outreach/sequences.hpp"
#include "support/mail_store.hpp"

namespace qd {
namespace {

using test::MailStore;

// A store with an outreach identity, one lead and one sequence of three touches.
struct OutreachStore {
  MailStore store;
  // Ids of the one lead and the one sequence, filled in by the constructor. Tests that need a
  // missing row use 999 instead.
  std::int64_t lead = 0;
  std::int64_t seq = 0;

  OutreachStore() {
    // The account and the setting below differ in case and in surrounding spaces on purpose. Each
    // activation that succeeds therefore also shows that the two are matched without regard to
    // either.
    store.add_account("Sales@Acme.com");
    store.exec("INSERT INTO settings (key, value) VALUES ('outreach_from', ' sales@acme.com ')");
    auto g = store.lock();
    lead = *add_lead(g.conn(), {"lead@buyer.com", "Lee", "Buyer", {}, {}, {}});
    // Each touch is given as step, day offset, subject and body. Creating the sequence also moves
    // the lead to in_sequence, which is why that status appears in the expected states.
    seq = *create_sequence(
        g.conn(), lead, "general",
        {{1, 0, "Hello there", "b1"}, {2, 3, "Second", "b2"}, {3, 7, "Third", "b3"}});
  }
  std::string col(const std::string& sql) { return store.text(sql); }
  // "status:sequence|touch,touch,touch|lead"
  std::string states() {
    // COALESCE covers a sequence without touches, where group_concat gives NULL. The sequence's
    // own status is left uncovered, so after a delete the whole text is NULL and reads as
    // "<null>". The inner ORDER BY puts the touch states in step order.
    return col("SELECT (SELECT status FROM sequences WHERE id=" + std::to_string(seq) +
               ") || '|' || COALESCE((SELECT group_concat(status, ',') FROM (SELECT status FROM "
               "sequence_touches WHERE sequence_id=" +
               std::to_string(seq) + " ORDER BY step)), '') || '|' || (SELECT status FROM leads)");
  }
  // Writes the states straight into the tables, past the commands under test. It has no WHERE on
  // the sequence, so every sequence in the store gets the status. The lead is left alone.
  void set(const std::string& seq_status, const std::string& touch_states) {
    store.exec("UPDATE sequences SET status=?1", {seq_status});
    std::vector<std::string> parts;
    std::string rest = touch_states;
    // For "sent,failed,stopped" the steps 1, 2 and 3 get those states and send_at 100, 200 and
    // 300. A shorter list leaves the later touches as they were.
    for (std::size_t step = 1; !rest.empty(); ++step) {
      const auto comma = rest.find(',');
      // For the last state comma is npos, and substr(0, npos) then takes all that is left.
      store.exec("UPDATE sequence_touches SET status=?1, send_at=100*?2 WHERE step=?2",
                 {rest.substr(0, comma), static_cast<std::int64_t>(step)});
      rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
    }
  }
};

TEST(Sequences, CreateReplacesAndListShows) {
  OutreachStore o;
  auto g = o.store.lock();
  auto& c = g.conn();
  // One touch of the old sequence counts as sent, so the test also shows that a sent touch does
  // not keep a sequence from being replaced.
  ASSERT_TRUE(c.execute("UPDATE sequence_touches SET status='sent', sent_at=5 WHERE step=1").ok());
  // The touches are passed with step 2 first; the list below must give them back in step order.
  auto again = create_sequence(c, o.lead, "other", {{2, 1, "B", "b"}, {1, 0, "A", "a"}});
  ASSERT_TRUE(again.ok());
  auto empty_lead = create_sequence(c, 999, "p", {});
  ASSERT_TRUE(empty_lead.ok());

  auto list = list_sequences(c);
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 1u);  // the sequence without a lead is not shown
  const auto& s = list->front();
  EXPECT_EQ(s.status, "draft");
  ASSERT_EQ(s.touches.size(), 2u);
  EXPECT_EQ(s.touches[0].subject, "A");
  // Compares the whole JSON text, so the order of the fields matters too, and unset values must be
  // written as null rather than left out.
  EXPECT_EQ(
      rec::write_record_list(std::vector{s}).dump(),
      R"([{"id":)" + std::to_string(s.id) + R"(,"lead_id":)" + std::to_string(o.lead) +
          R"(,"lead_name":"Lee","lead_email":"lead@buyer.com","lead_company":"Buyer",)"
          R"("pathway":"other","status":"draft","created_at":)" +
          std::to_string(s.created_at) + R"(,"touches":[{"id":)" + std::to_string(s.touches[0].id) +
          R"(,"step":1,"day_offset":0,"subject":"A","body":"a","status":"pending",)"
          R"("send_at":null,"sent_at":null},{"id":)" +
          std::to_string(s.touches[1].id) +
          R"(,"step":2,"day_offset":1,"subject":"B","body":"b","status":"pending",)"
          R"("send_at":null,"sent_at":null}],"bounce_kind":null,"outcome":null,"held":null}])");
  // Two rows in all: the three touches of the replaced sequence are gone, and the sequence for
  // lead 999 was given none.
  EXPECT_EQ(*c.query_scalar<std::int64_t>("SELECT COUNT(*) FROM sequence_touches"), 2);
  EXPECT_EQ(*c.query_scalar<std::string>("SELECT status FROM leads"), "in_sequence");
}

TEST(Sequences, FailedCreateKeepsTheOldSequence) {
  OutreachStore o;
  // A temporary trigger exists only for the connection that created it, so this relies on the
  // store's own connection running create_sequence. It is made after the constructor has stored
  // its own step 3. RAISE(ABORT) undoes just the refused statement; anything written earlier in
  // the call has to be rolled back by create_sequence itself.
  o.store.exec(
      "CREATE TEMP TRIGGER third_touch BEFORE INSERT ON sequence_touches WHEN "
      "NEW.step = 3 BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto g = o.store.lock();
  auto r = create_sequence(g.conn(), o.lead, "p", {{1, 0, "a", "a"}, {3, 0, "c", "c"}});
  ASSERT_FALSE(r.ok());
  g.unlock();
  // states() looks the sequence up by its old id, so the old row itself must have survived, not an
  // equal copy.
  EXPECT_EQ(o.states(), "draft|pending,pending,pending|in_sequence");
}

// Every sequence state through every command: sequence|touches|lead before and after.
struct StateCase {
  const char* name;
  std::string seq_before, touches_before;
  std::string command;  // activate, pause, unpause, stop, resume, delete
  // A failed command is compared by its error text, and its rows must then equal those from
  // before.
  std::string after;    // states() afterwards, or the error text
};

TEST(Sequences, StateTable) {
  const char* kBounced =
      "That address bounced — the mailbox doesn't exist. Resuming would send to a dead inbox and "
      "cost you sending reputation. Fix the address on the lead first.";
  const char* kDone = "That sequence already finished every touch.";
  // Activating schedules every touch not yet sent. Resuming schedules failed and stopped touches
  // but leaves sending and pending ones. Stopping turns scheduled and sending touches into stopped
  // and marks the lead as stopped. Pausing a draft or unpausing a stopped sequence succeeds and
  // changes nothing, while activating or resuming a bounced or finished one is an error.
  const std::vector<StateCase> cases = {
      {"activate draft", "draft", "pending,pending,pending", "activate",
       "active|scheduled,scheduled,scheduled|in_sequence"},
      {"activate paused with a sent touch", "paused", "sent,scheduled,failed", "activate",
       "active|sent,scheduled,scheduled|in_sequence"},
      {"activate stopped", "stopped", "sent,stopped,stopped", "activate",
       "active|sent,scheduled,scheduled|in_sequence"},
      {"activate replied", "replied", "sent,stopped,pending", "activate",
       "active|sent,scheduled,scheduled|in_sequence"},
      {"activate bounced", "bounced", "sent,stopped,stopped", "activate", kBounced},
      {"activate done", "done", "sent,sent,sent", "activate", kDone},
      {"pause active", "active", "sent,scheduled,scheduled", "pause",
       "paused|sent,scheduled,scheduled|in_sequence"},
      {"pause draft", "draft", "pending,pending,pending", "pause",
       "draft|pending,pending,pending|in_sequence"},
      {"unpause paused", "paused", "sent,scheduled,scheduled", "unpause",
       "active|sent,scheduled,scheduled|in_sequence"},
      {"unpause stopped", "stopped", "sent,stopped,stopped", "unpause",
       "stopped|sent,stopped,stopped|in_sequence"},
      {"stop active", "active", "sent,sending,scheduled", "stop",
       "stopped|sent,stopped,stopped|stopped"},
      {"stop keeps failed and pending", "paused", "failed,pending,scheduled", "stop",
       "stopped|failed,pending,stopped|stopped"},
      {"resume replied", "replied", "sent,stopped,stopped", "resume",
       "active|sent,scheduled,scheduled|in_sequence"},
      {"resume draft", "draft", "pending,pending,pending", "resume",
       "active|pending,pending,pending|in_sequence"},
      {"resume keeps sending", "stopped", "sending,failed,stopped", "resume",
       "active|sending,scheduled,scheduled|in_sequence"},
      {"resume bounced", "bounced", "sent,stopped,stopped", "resume", kBounced},
      {"resume done", "done", "sent,sent,sent", "resume", kDone},
      {"delete", "active", "sent,scheduled,scheduled", "delete", "<null>"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    OutreachStore o;
    o.set(tc.seq_before, tc.touches_before);
    const std::string before = o.states();
    // The lambda is called at once so that its guard releases the lock on return, before states()
    // reads through the store.
    Result<void> r = [&]() -> Result<void> {
      auto g = o.store.lock();
      auto& c = g.conn();
      if (tc.command == "activate") return activate_sequence(c, o.seq, {1000, 2000, 3000}, 50);
      if (tc.command == "pause") return set_sequence_status(c, o.seq, "paused");
      if (tc.command == "unpause") return set_sequence_status(c, o.seq, "active");
      if (tc.command == "stop") return set_sequence_status(c, o.seq, "stopped");
      if (tc.command == "resume") return resume_sequence(c, o.seq, 50);
      // Whatever is not matched above ends here, so a misspelt command in the table would run as a
      // delete.
      return delete_sequence(c, o.seq);
    }();
    // Neither branch lets a wrong outcome pass: a success where an error was expected compares the
    // states with the error text and fails, and the reverse fails likewise.
    if (r.ok()) {
      EXPECT_EQ(o.states(), tc.after);
    } else {
      EXPECT_EQ(app_error_display(r.error()), tc.after);
      EXPECT_EQ(o.states(), before);
    }
  }
}

TEST(Sequences, ActivateSchedulesAndKeepsSentTimes) {
  OutreachStore o;
  o.set("paused", "sent,failed,stopped");
  o.store.exec("UPDATE sequence_touches SET sent_at=77 WHERE step=1");
  {
    auto g = o.store.lock();
    // The times go to the touches by position, with one for the sent touch too. Step 1 ignores its
    // 9000 and keeps 100 and 77, while steps 2 and 3 take 500 and 7000 as given.
    ASSERT_TRUE(activate_sequence(g.conn(), o.seq, {9000, 500, 7000}, 50).ok());
  }
  EXPECT_EQ(o.col("SELECT group_concat(send_at || '/' || COALESCE(sent_at, '-'), ',') FROM "
                  "(SELECT send_at, sent_at FROM sequence_touches ORDER BY step)"),
            "100/77,500/-,7000/-");
}

TEST(Sequences, ActivateRefusalsInOrder) {
  const std::string kReplyYourself =
      ". Reply to them yourself instead; sending another cold email after that is how outreach "
      "reads as automated.";
  struct Case {
    const char* name;
    std::function<void(OutreachStore&)> setup;
    // One time is needed per touch: {1, 2} is refused for three touches. An empty list is refused
    // as well, although it matches a sequence with no touches.
    std::vector<std::int64_t> send_ats;
    std::string error;  // empty: succeeds
  };
  const std::vector<Case> cases = {
      {"no identity",
       [](OutreachStore& o) { o.store.exec("DELETE FROM settings WHERE key='outreach_from'"); },
       {1, 2, 3},
       "Choose the inbox your outreach sends from before starting a sequence — Outreach → Leads "
       "→ Your outreach identity."},
      {"blank identity",
       [](OutreachStore& o) {
         // A value of spaces alone counts as no identity and gives the same message as a missing
         // row.
         o.store.exec("UPDATE settings SET value='  ' WHERE key='outreach_from'");
       },
       {1, 2, 3},
       "Choose the inbox your outreach sends from before starting a sequence — Outreach → Leads "
       "→ Your outreach identity."},
      {"unknown identity",
       [](OutreachStore& o) {
         // The spaces around the address must not appear in the message.
         o.store.exec("UPDATE settings SET value=' x@y.com ' WHERE key='outreach_from'");
       },
       {1, 2, 3},
       "Connect x@y.com as an inbox first — that's the address your outreach sends from. You can "
       "change it in Outreach settings."},
      {"won",
       [](OutreachStore& o) { o.store.exec("UPDATE leads SET outcome='won'"); },
       {1, 2, 3},
       "Not starting this one — they are already your client" + kReplyYourself},
      {"not interested",
       [](OutreachStore& o) {
         // Both the outcome and a reply are set here. The message names the outcome, so that is
         // looked at before the reply.
         o.store.exec("UPDATE leads SET outcome='not_interested', replied_at=5");
       },
       {1, 2, 3},
       "Not starting this one — they told you they are not interested" + kReplyYourself},
      {"archived",
       [](OutreachStore& o) { o.store.exec("UPDATE leads SET outcome='archived'"); },
       {1, 2, 3},
       "Not starting this one — you archived them" + kReplyYourself},
      {"replied",
       [](OutreachStore& o) { o.store.exec("UPDATE leads SET replied_at=5"); },
       {1, 2, 3},
       "Not starting this one — they have already replied to you" + kReplyYourself},
      {"reply found by the scan",
       [](OutreachStore& o) { o.store.add({.from_addr = "LEAD@buyer.com", .date_ts = 10}); },
       {1, 2, 3},
       "Not starting this one — they have already replied to you" + kReplyYourself},
      {"lost proceeds",
       [](OutreachStore& o) { o.store.exec("UPDATE leads SET outcome='lost'"); },
       {1, 2, 3},
       ""},
      {"too few times",
       nullptr,
       {1, 2},
       "Couldn't schedule this sequence — please re-open it and try again."},
      {"no touches",
       [](OutreachStore& o) { o.store.exec("DELETE FROM sequence_touches"); },
       {},
       "Couldn't schedule this sequence — please re-open it and try again."},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    OutreachStore o;
    // A case without a setup holds an empty std::function, and calling that would throw.
    if (tc.setup) tc.setup(o);
    auto g = o.store.lock();
    auto r = activate_sequence(g.conn(), o.seq, tc.send_ats, 50);
    g.unlock();
    if (tc.error.empty()) {
      EXPECT_TRUE(r.ok());
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(app_error_display(r.error()), tc.error);
    // A refusal must not leave some touches scheduled. The count is cast because col() reads text.
    EXPECT_EQ(o.col("SELECT CAST(COUNT(*) AS TEXT) FROM sequence_touches WHERE status='scheduled'"),
              "0");
  }
}

TEST(Sequences, UnknownStatusAndMissingSequence) {
  OutreachStore o;
  auto g = o.store.lock();
  auto& c = g.conn();
  // Status names are case-sensitive, so "Paused" is not taken for "paused".
  auto caps = set_sequence_status(c, o.seq, "Paused");
  ASSERT_FALSE(caps.ok());
  EXPECT_EQ(app_error_display(caps.error()), "Unknown sequence status.");
  auto gone = resume_sequence(c, 999, 1);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(app_error_display(gone.error()), "That sequence no longer exists.");
  // Deleting a missing sequence succeeds, as does updating a missing touch below, while resuming
  // one is an error.
  ASSERT_TRUE(delete_sequence(c, 999).ok());
  // The lead has moved on by itself; deleting its sequence must not overwrite that status.
  ASSERT_TRUE(c.execute("UPDATE leads SET status='replied'").ok());
  ASSERT_TRUE(delete_sequence(c, o.seq).ok());
  EXPECT_EQ(*c.query_scalar<std::string>("SELECT status FROM leads"), "replied");
  ASSERT_TRUE(update_touch(c, 999, "s", "b").ok());
}

TEST(Sequences, FindReplyAndBounceTreatWildcardsLiterally) {
  OutreachStore o;
  const auto exact = o.store.add({.from_addr = "a_b@x.com", .date_ts = 100});
  o.store.add({.from_addr = "axb@x.com", .date_ts = 200});
  o.store.add({.subject = "Re: Hello there", .from_addr = "colleague@buyer.com", .date_ts = 300});
  const auto bounce = o.store.add(
      {.subject = "Undelivered: a_b@x.com", .from_addr = "MAILER-DAEMON@mx.com", .date_ts = 400});
  // The same trap for bounces: a newer report about axb must not be taken for one about a_b.
  o.store.add(
      {.subject = "Undelivered: axb@x.com", .from_addr = "postmaster@mx.com", .date_ts = 500});
  // A reply a server rule filed away, once its folder is synchronised.
  const auto filed = o.store.add({.folder = "Buyers", .from_addr = "cy@y.com", .date_ts = 600});
  auto g = o.store.lock();
  auto& c = g.conn();
  EXPECT_EQ(*find_lead_reply(c, "cy@y.com"), filed);
  // The address is trimmed and compared without regard to case.
  EXPECT_EQ(*find_lead_reply(c, " A_B@x.com "), exact);
  EXPECT_EQ(*find_lead_reply(c, "a%b@x.com"), std::nullopt);
  EXPECT_EQ(*find_lead_reply(c, ""), std::nullopt);
  // A colleague at the domain under a sent touch's subject, only once the touch is sent.
  EXPECT_EQ(*find_lead_reply(c, "lead@buyer.com"), std::nullopt);
  // Step 1 has the subject "Hello there", which the colleague's "Re: Hello there" answers.
  ASSERT_TRUE(c.execute("UPDATE sequence_touches SET status='sent' WHERE step=1").ok());
  EXPECT_TRUE(find_lead_reply(c, "lead@buyer.com")->has_value());

  EXPECT_EQ(*find_bounce_message(c, "a_b@x.com", 0), bounce);
  // The last argument is the earliest date accepted: the report dated 400 is found from 0 but not
  // from 401.
  EXPECT_EQ(*find_bounce_message(c, "a_b@x.com", 401), std::nullopt);
  EXPECT_EQ(*find_bounce_message(c, "a%b@x.com", 0), std::nullopt);
  EXPECT_EQ(*find_bounce_message(c, "  ", 0), std::nullopt);
}

// What the tray's title and the sidebar say: sending only with an active sequence, outreach
// running and its sending address among the inboxes.
TEST(Sequences, LiveOnlyWhileSomethingCanSend) {
  struct Case {
    const char* name;
    const char* status;  // of the store's one sequence
    const char* sql;     // then run, when set
    bool live;
  };
  // Each case changes one thing from a working setup. The paused setting counts when it is '1' but
  // not when it is empty. The insert pairs the single lead with two values, adding a done and a
  // stopped sequence beside the paused one.
  const Case cases[] = {
      {"an active sequence from a connected inbox", "active", nullptr, true},
      {"the address in another case", "active",
       "UPDATE settings SET value='SALES@acme.COM' WHERE key='outreach_from'", true},
      {"a draft sequence only", "draft", nullptr, false},
      {"paused, done or stopped sequences only", "paused",
       "INSERT INTO sequences (lead_id, pathway, status) SELECT id, 'p', s.value FROM leads, "
       "(SELECT 'done' AS value UNION ALL SELECT 'stopped') s",
       false},
      {"outreach paused", "active",
       "INSERT INTO settings (key, value) VALUES ('outreach_paused', '1')", false},
      {"resumed", "active", "INSERT INTO settings (key, value) VALUES ('outreach_paused', '')",
       true},
      {"no account at all", "active", "DELETE FROM accounts", false},
      {"the sending address not among the inboxes", "active",
       "UPDATE settings SET value='other@acme.com' WHERE key='outreach_from'", false},
      {"no sending address", "active", "DELETE FROM settings WHERE key='outreach_from'", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OutreachStore o;
    // This has to run before the case's own statement, because set() would give its status to the
    // added sequences as well.
    o.set(c.status, "scheduled,scheduled,scheduled");
    if (c.sql) o.store.exec(c.sql);
    auto g = o.store.lock();
    const bool live = outreach_live(g.conn());
    EXPECT_EQ(live, c.live);
    EXPECT_EQ(std::string(tray_title(live)),
              c.live ? "QuorDesk — running, sequences active" : "QuorDesk — running");
  }
  // A fresh store: nothing is sending.
  MailStore fresh;
  auto g = fresh.lock();
  EXPECT_FALSE(outreach_live(g.conn()));
}

}  // namespace
}  // namespace qd
