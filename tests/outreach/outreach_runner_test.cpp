/*
 * Tests the outreach runner at two levels. The budget, text and date helpers are called directly
 * with tables of inputs and expected values. The OutreachRunner tests put leads, sequences and
 * touches in a MailStore through the Runner fixture, let run_outreach work through them once per
 * run() call, and then compare the messages caught by the fake send hook with the rows and log
 * lines left behind. Time moves only when a test changes the fixture's clock, so budgets, back-off
 * waits and weekend shifts come out as exact numbers. The last test swaps in a scripted IMAP
 * server to check the search for filed replies.
 */
#include "outreach/outreach_runner.hpp"
#include "outreach/sequences.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/use_future.hpp>
#include <set>

#include "mail/account/mail_credentials.hpp"
#include "platform/credentials.hpp"
#include "support/dovecot.hpp"
#include "support/fake_imap.hpp"
#include "support/mail_store.hpp"

namespace qd {
namespace {

using test::MailStore;

// Every expected weekday and timestamp in the runner tests is derived from this moment. Changing
// it to another day of the week breaks the weekend cases in
// LateSendShiftsLaterTouchesOffTheWeekend.
constexpr std::int64_t kNow = 1'800'000'000;
constexpr std::int64_t kDay = 86400;

TEST(OutreachBudget, CapAndRamp) {
  // Text that does not give a positive number falls back to 40, the same as a missing setting:
  // zero and negative values do not switch sending off. Spaces around the number are ignored, so "
  // 25 " reads as 25.
  const std::pair<std::optional<std::string>, std::int64_t> caps[] = {
      {"", 40}, {"0", 40}, {"-3", 40}, {"abc", 40}, {" 25 ", 25}, {std::nullopt, 40}, {"7", 7}};
  for (const auto& [text, cap] : caps) {
    SCOPED_TRACE(text.value_or("<missing>"));
    EXPECT_EQ(daily_cap_from(text), cap);
  }
  // A first send of 0 stands for no send yet; taken as a real time it would be thousands of days
  // ago, yet the ramp stays at its start of 15. After that it grows by 5 for each full day, so
  // 86399 seconds still give 15 and ten days give 15 + 10 * 5 = 65.
  EXPECT_EQ(warmup_ramp(kNow, 0), 15);
  EXPECT_EQ(warmup_ramp(kNow, kNow), 15);  // day 0
  EXPECT_EQ(warmup_ramp(kNow, kNow - kDay + 1), 15);
  EXPECT_EQ(warmup_ramp(kNow, kNow - kDay), 20);       // day 1
  EXPECT_EQ(warmup_ramp(kNow, kNow - 10 * kDay), 65);  // day 10
  EXPECT_EQ(warmup_ramp(kNow, kNow + 5 * kDay), 15);   // a first send in the future
}

TEST(OutreachTexts, TokensHtmlAndShifts) {
  // With no name the whole "Dear {{first_name}}" turns into "Hello", while a token standing
  // elsewhere becomes "there"; a blank company becomes "your business".
  EXPECT_EQ(fill_greeting_tokens("Dear {{first_name}}, hi {{first_name}} at {{company}}", "", " "),
            "Hello, hi there at your business");
  // Only the first word of the trimmed name is used.
  EXPECT_EQ(fill_greeting_tokens("Dear {{first_name}},", "  Anna Maria Rossi ", " Acme "),
            "Dear Anna,");
  // A token the function does not know stays in the text as it is. The runner relies on that to
  // spot a message that must not go out, see UnfilledTokenIsRefusedWithoutSpendingBudget.
  EXPECT_EQ(fill_greeting_tokens("{{company}} {{other}}", "A", "Acme"), "Acme {{other}}");
  // The body is escaped and its line breaks become <br>, but double quotes stay as they are. The
  // signature is already HTML and is appended unescaped.
  EXPECT_EQ(outreach_html("a < b & c >\nnext \"q\"", "<b>Sig</b>"),
            "<div style=\"white-space:pre-wrap\">a &lt; b &amp; c &gt;<br>next \"q\"</div>"
            "<br><br><b>Sig</b>");
  // Up to and including 12 hours late shifts nothing. Beyond that the delay is rounded up to whole
  // days: 43201 seconds give one day, 36 hours (a day and a half) give two, exactly two days stay
  // two, and one second more gives three.
  const std::pair<std::int64_t, std::int64_t> shifts[] = {
      {12 * 3600, 0},        {43200, 0},           {43201, kDay},           {13 * 3600, kDay},
      {36 * 3600, 2 * kDay}, {2 * kDay, 2 * kDay}, {2 * kDay + 1, 3 * kDay}};
  for (auto [delay, shift] : shifts) {
    SCOPED_TRACE(delay);
    EXPECT_EQ(late_shift(delay), shift);
  }
  // The argument is a weekday with 0 for Sunday and the result is the time to add to reach Monday:
  // two days from Saturday, one from Sunday, none from Friday.
  EXPECT_EQ(weekend_move(6), 2 * kDay);
  EXPECT_EQ(weekend_move(0), kDay);
  EXPECT_EQ(weekend_move(5), 0);
}

TEST(OutreachTexts, WeekdayInZonesAroundMidnightAndDst) {
  // Moments in UTC and their weekday in the zone (0 Sunday .. 6 Saturday).
  struct Case {
    const char* zone;
    std::int64_t utc;
    int weekday;
  };
  // The moments lie close to local midnight, where a wrong offset can change the day. For example,
  // 1792881000 is 00:30 on Sunday at UTC+2 but would be 23:30 on Saturday at UTC+1, and 1792965600
  // is 23:00 on Sunday at UTC+1 but would already be Monday at UTC+2.
  const Case cases[] = {
      // Paris, spring change week 2026 (29 March): Sat 28 March 23:30 local = 22:30 UTC.
      {"Europe/Paris", 1774737000, 6},
      {"Europe/Paris", 1774740600, 0},  // 23:30 UTC = Sun 00:30 local
      // Paris, autumn change (25 October 2026): Sat 24 Oct 22:30 UTC = Sun 00:30 summer time.
      {"Europe/Paris", 1792881000, 0},
      {"Europe/Paris", 1792877400, 6},  // 21:30 UTC = Sat 23:30 local
      {"Europe/Paris", 1792965600, 0},  // Sun 25 Oct 22:00 UTC = 23:00 local (UTC+1 by now)
      {"Europe/Paris", 1792969200, 1},  // 23:00 UTC = Mon 00:00 local
      // New York, spring change (8 March 2026, UTC-4 after): Sun 8 March 03:30 UTC = Sat 22:30.
      {"America/New_York", 1772940600, 6},
      {"America/New_York", 1772958600, 0},  // 08:30 UTC = Sun 04:30 local
      // New York, autumn change (1 November 2026, UTC-5 after): Sun 1 Nov 04:30 UTC = Sun 00:30.
      {"America/New_York", 1793507400, 0},
      {"America/New_York", 1793500200, 6},  // 02:30 UTC = Sat 22:30 local
      {"UTC", 0, 4},                        // 1 January 1970 was a Thursday
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.utc));
    EXPECT_EQ(local_weekday(c.utc, c.zone), c.weekday);
  }
  // A zone the database lacks reads as UTC, logged once.
  MailStore store;  // a data folder for the debug log
  // Asked twice on purpose: both calls must give the UTC answer, and the count below must still
  // find a single log line.
  EXPECT_EQ(local_weekday(0, "Mars/Olympus_Mons"), 4);
  EXPECT_EQ(local_weekday(0, "Mars/Olympus_Mons"), 4);
  const auto lines = store.log_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "time zone \"Mars/Olympus_Mons\" is not in the zone database; using UTC"),
            1);
  // Set after the log lines were read, so the call that follows has no part in the count above.
  // Without a zone argument local_weekday takes the zone from TZ, and an unknown name there falls
  // back to UTC as well.
  test::ScopedEnv tz("TZ", "Mars/Olympus_Mons");
  EXPECT_EQ(local_weekday(0), 4);  // TZ names the computer's zone
}

// A store with an outreach identity and sequences of due touches, and a fake SMTP hook.
struct Runner {
  MailStore store;
  TaskContext ctx;
  // Holds every message handed to the send hook, including those it then refuses, so its size
  // counts attempts rather than deliveries.
  std::vector<SendInput> sent;
  std::set<std::string> failing;  // addresses the fake server refuses
  int events = 0;
  // Kept across run() calls, because a test that runs several cycles needs the later ones to see
  // what the earlier ones left in it.
  OutreachState state;
  OutreachConfig cfg;
  std::int64_t now = kNow;

  // The hooks set up here capture this, so a Runner has to stay where it was built: the hooks of a
  // copy would still read and write the original's clock, sent list and counters.
  Runner() {
    store.add_account("sales@acme.com");
    store.exec("INSERT INTO settings (key, value) VALUES ('outreach_from', 'sales@acme.com')");
    ctx.db = store.db();
    // The clock reads the field at each call, so a test moves time forward by changing now between
    // runs.
    ctx.clock = Clock{[this] { return now; }};
    ctx.emit = [this](const std::string& name, OJson) {
      if (name == "sequences-updated") ++events;
    };
    // Fixed to Paris so that the weekend results do not depend on the zone of the computer running
    // the tests.
    cfg.weekday = [](std::int64_t t) { return local_weekday(t, "Europe/Paris"); };
    cfg.send = [this](const AccountRecord&, const SendInput& m) -> rt::Task<Result<std::string>> {
      // Recorded before the refusal check, so a failed attempt counts too. The number in the
      // returned id is the position of the message in sent, starting at 1.
      sent.push_back(m);
      if (failing.count(m.to)) co_return AppError::smtp("550 mailbox unavailable");
      co_return "<touch-" + std::to_string(sent.size()) + "@acme.com>";
    };
  }
  // A lead with an active sequence whose touches are due at the given offsets from now.
  std::int64_t sequence(const std::string& email, std::vector<std::int64_t> offsets,
                        const std::string& name = "Ann Lee") {
    // The lock is held until the function returns, so no other user of the store can insert
    // between a row and the read of its id. Offsets are in seconds from the current value of now:
    // negative means already due. Steps are numbered from 1 in the order of the offsets.
    auto g = store.lock();
    auto& c = g.conn();
    (void)c.execute(
        "INSERT INTO leads (email, name, company, status) VALUES (?1, ?2, 'Acme', "
        "'in_sequence')",
        {email, name});
    // Must be read before the next INSERT on this connection, which would replace it; the same
    // goes for the sequence id below.
    const auto lead = c.last_insert_id();
    (void)c.execute("INSERT INTO sequences (lead_id, pathway, status) VALUES (?1, 'p', 'active')",
                    {lead});
    const auto seq = c.last_insert_id();
    int step = 1;
    for (auto off : offsets) {
      (void)c.execute(
          "INSERT INTO sequence_touches (sequence_id, step, day_offset, subject, "
          "body, status, send_at) VALUES (?1, ?2, 0, 'Hi {{first_name}}', 'Dear "
          "{{first_name}},\nabout {{company}}', 'scheduled', ?3)",
          {seq, step++, now + off});
    }
    return seq;
  }
  void run() {
    // Starts the coroutine on the shared io context and blocks until it has finished, so a test
    // can look at the store right afterwards. An exception from the run is rethrown here by get().
    rt::asio::co_spawn(rt::io(), run_outreach(ctx, cfg, state), rt::asio::use_future).get();
  }
  std::string col(const std::string& sql, const sql::Params& p = {}) { return store.text(sql, p); }
  std::string touch_states(std::int64_t seq) { return store.touch_states(seq); }
};

TEST(OutreachRunner, SendsDueTouchesAndFinishesSequences) {
  Runner r;
  // The only touch of this sequence is due, so sending it completes both the sequence and its
  // lead. The second sequence still has a touch three days ahead and must keep it scheduled.
  const auto one = r.sequence("a@x.com", {-60});
  const auto two = r.sequence("b@x.com", {-60, 3 * kDay});
  r.run();
  ASSERT_EQ(r.sent.size(), 2u);
  EXPECT_EQ(r.sent[0].to, "a@x.com");
  EXPECT_EQ(r.sent[0].subject, "Hi Ann");
  EXPECT_EQ(r.sent[0].body, "Dear Ann,\nabout Acme");
  EXPECT_FALSE(r.sent[0].html.has_value());  // no signature, no HTML part
  EXPECT_EQ(r.col("SELECT status FROM sequences WHERE id=?1", {one}), "done");
  EXPECT_EQ(r.col("SELECT status FROM leads WHERE email='a@x.com'"), "done");
  EXPECT_EQ(r.touch_states(two), "sent,scheduled");
  EXPECT_EQ(r.col("SELECT CAST(sent_at AS TEXT) FROM sequence_touches WHERE sequence_id=?1", {one}),
            std::to_string(kNow));
  // Two messages went out, but the run reports its changes with a single event.
  EXPECT_EQ(r.events, 1);
  r.run();  // nothing due: nothing sent, no event
  EXPECT_EQ(r.sent.size(), 2u);
  EXPECT_EQ(r.events, 1);
}

TEST(OutreachRunner, BudgetAndFourPerCycle) {
  struct Case {
    const char* name;
    std::optional<std::string> cap;
    int sent_yesterday;  // touches sent 23 hours ago
    int due;
    std::size_t sent;
  };
  // What a run may send is the smallest of three limits: the cap less the last 24 hours' sends,
  // the ramp less the same sends, and four per run. With six due and nothing sent, cap 40 and ramp
  // 15 leave room, so four go out. With 14 sent 23 hours ago the ramp is still at day 0, and 15 -
  // 14 leaves one.
  const Case cases[] = {
      {"budget 2 of three due", "2", 0, 3, 2},
      {"four per cycle", std::nullopt, 0, 6, 4},
      {"cap reached in 24 hours", "3", 3, 2, 0},
      {"ramp of day 0 with 14 sent", std::nullopt, 14, 3, 1},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Runner r;
    if (tc.cap)
      r.store.exec("INSERT INTO settings (key, value) VALUES ('outreach_daily_cap', ?1)",
                   {*tc.cap});
    if (tc.sent_yesterday) {
      // These touches are past their time, so they are marked sent and their sequence done;
      // otherwise the run would treat them as due and they would not count as yesterday's sends.
      const auto old = r.sequence("old@x.com", std::vector<std::int64_t>(tc.sent_yesterday, -kDay));
      r.store.exec("UPDATE sequence_touches SET status='sent', sent_at=?2 WHERE sequence_id=?1",
                   {old, kNow - 23 * 3600});
      r.store.exec("UPDATE sequences SET status='done' WHERE id=?1", {old});
    }
    for (int i = 0; i < tc.due; ++i) r.sequence("lead" + std::to_string(i) + "@x.com", {-60, kDay});
    r.run();
    EXPECT_EQ(r.sent.size(), tc.sent);
  }
}

TEST(OutreachRunner, ChecksBeforeSending) {
  Runner r;
  const auto bounced = r.sequence("ann@acme.org", {-60});
  const auto replied = r.sequence("bob@corp.org", {-60});
  const auto won = r.sequence("cy@firm.org", {-60, kDay});
  // A won outcome marks the lead as a client. Both touches get stopped, the future one too, while
  // the lead's own status stays in_sequence.
  r.store.exec("UPDATE leads SET outcome='won' WHERE email='cy@firm.org'");
  r.store.add({.subject = "Undelivered",
               .from_addr = "MAILER-DAEMON@mx.org",
               .snippet = "<ann@acme.org>: 550 5.1.1 user unknown",
               .date_ts = kNow - 30});
  r.store.add(
      {.subject = "joann@acme.org 550", .from_addr = "postmaster@mx.org", .date_ts = kNow - 30});
  // The sender is written with a capital B while the lead is stored in lower case, so the match
  // must ignore case.
  r.store.add({.subject = "Re: Hi", .from_addr = "Bob@corp.org", .date_ts = kNow - 30});
  r.run();
  EXPECT_TRUE(r.sent.empty());
  EXPECT_EQ(r.col("SELECT status || '/' || bounce_kind FROM sequences WHERE id=?1", {bounced}),
            "bounced/hard");
  EXPECT_EQ(r.col("SELECT status FROM leads WHERE email='ann@acme.org'"), "bounced");
  EXPECT_EQ(r.col("SELECT status FROM sequences WHERE id=?1", {replied}), "replied");
  // replied_at is the time of the run that noticed the reply, not the date of the mail, which is
  // 30 seconds earlier.
  EXPECT_EQ(r.col("SELECT status || '/' || replied_at FROM leads WHERE email='bob@corp.org'"),
            "replied/" + std::to_string(kNow));
  EXPECT_EQ(r.touch_states(won), "stopped,stopped");
  EXPECT_EQ(r.col("SELECT status FROM leads WHERE email='cy@firm.org'"), "in_sequence");
  EXPECT_EQ(r.events, 1);
  const auto lines = r.store.log_lines();
  for (const char* line : {"outreach: ann@acme.org bounced (hard) — sequence stopped",
                           "outreach: refusing to mail cy@firm.org — they are already your client"})
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
}

TEST(OutreachRunner, TheDailyCountIsARolling24Hours) {
  // A send exactly 86400 seconds old still counts against the cap of 1, so nothing goes out; one
  // second older and it no longer does.
  for (auto [sent_ago, sends] : {std::pair<std::int64_t, std::size_t>{kDay, 0}, {kDay + 1, 1}}) {
    SCOPED_TRACE(sent_ago);
    Runner r;
    r.store.exec("INSERT INTO settings (key, value) VALUES ('outreach_daily_cap', '1')");
    const auto old = r.sequence("old@x.com", {-2 * kDay});
    r.store.exec("UPDATE sequence_touches SET status='sent', sent_at=?2 WHERE sequence_id=?1",
                 {old, kNow - sent_ago});
    r.store.exec("UPDATE sequences SET status='done' WHERE id=?1", {old});
    r.sequence("new@x.com", {-60});
    r.run();
    EXPECT_EQ(r.sent.size(), sends);
  }
}

TEST(OutreachRunner, AFailedClaimSpendsBudget) {
  Runner r;
  r.store.exec("INSERT INTO settings (key, value) VALUES ('outreach_daily_cap', '1')");
  const auto first = r.sequence("a@x.com", {-120});
  r.sequence("b@x.com", {-60});
  // Another writer got there first: the claim changes no row.
  r.store.exec(
      "CREATE TEMP TRIGGER lost_claim BEFORE UPDATE OF status ON sequence_touches WHEN "
      "NEW.status='sending' AND OLD.sequence_id=" +
      std::to_string(first) + " BEGIN SELECT RAISE(IGNORE); END");
  // A temporary trigger exists only on the connection that created it, so the run has to use the
  // store's own connection for the claim to be ignored.
  r.run();
  EXPECT_TRUE(r.sent.empty());
  EXPECT_EQ(r.touch_states(first), "scheduled");
  const auto lines = r.store.log_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "outreach: couldn't claim touch 1 — not sending this tick"),
            lines.end());
}

TEST(OutreachRunner, UnfilledTokenIsRefusedWithoutSpendingBudget) {
  Runner r;
  r.store.exec("INSERT INTO settings (key, value) VALUES ('outreach_daily_cap', '1')");
  const auto bad = r.sequence("a@x.com", {-120});
  // {{role}} is not a token the greeting filler replaces, so it is still in the text when the
  // runner checks it.
  r.store.exec("UPDATE sequence_touches SET body='Hi {{role}}' WHERE sequence_id=?1", {bad});
  const auto good = r.sequence("b@x.com", {-60});
  r.run();
  // Run again at the same clock time: the refused touch must be neither tried nor logged a second
  // time.
  r.run();
  ASSERT_EQ(r.sent.size(), 1u);
  EXPECT_EQ(r.sent[0].to, "b@x.com");
  EXPECT_EQ(r.touch_states(bad), "failed");
  EXPECT_EQ(r.touch_states(good), "sent");
  const auto lines = r.store.log_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "outreach: REFUSING to send touch 1 to a@x.com — unfilled merge token"),
            1);  // once, not every cycle
}

TEST(OutreachRunner, FailuresBackOffThenPause) {
  Runner r;
  r.failing = {"dead@x.com"};
  // The second touch comes due during the 45-second cycles below, at the third one (90 seconds).
  // It must still wait behind the failed first touch.
  const auto seq = r.sequence("dead@x.com", {-60, 60});
  std::vector<std::size_t> attempts;
  // The last of the twelve runs is 495 seconds after the first, well inside the 30-minute wait, so
  // the number of attempts stays at one.
  for (int cycle = 0; cycle < 12; ++cycle) {
    r.run();
    attempts.push_back(r.sent.size());
    r.now += 45;
  }
  EXPECT_EQ(attempts.front(), 1u);
  EXPECT_EQ(attempts.back(), 1u);                      // 45 s later is too soon: no retry
  EXPECT_EQ(r.touch_states(seq), "failed,scheduled");  // the later touch did not overtake
  // Waits of 30, 60, 120 and 240 minutes; the fifth failure pauses the sequence.
  for (std::int64_t wait : {30, 60, 120, 240}) {
    // The clock already stands 540 seconds past the first attempt, so the first wait is exceeded.
    // The later ones end exactly on the second, so a touch must be ready again once its wait has
    // just elapsed. One attempt before this loop and four in it make the five below.
    r.now += wait * 60;
    r.run();
  }
  EXPECT_EQ(r.sent.size(), 5u);
  EXPECT_EQ(r.col("SELECT status FROM sequences WHERE id=?1", {seq}), "paused");
  EXPECT_EQ(r.touch_states(seq), "failed,scheduled");
  const auto lines = r.store.log_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "outreach: touch 1 to dead@x.com failed 5 times — sequence paused"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "outreach send failed (touch 1): smtp error: 550 mailbox unavailable"),
            lines.end());
}

TEST(OutreachRunner, InterruptedSendIsStoppedNeverSent) {
  Runner r;
  const auto seq = r.sequence("a@x.com", {-60, -30});
  // Imitates a run that ended between claiming a touch and recording its result. The server may
  // already have taken the message, so the runner stops the touch instead of risking a second
  // copy, and goes on to the next one in the same run.
  r.store.exec("UPDATE sequence_touches SET status='sending' WHERE step=1");
  r.run();
  EXPECT_EQ(r.touch_states(seq), "stopped,sent");
  ASSERT_EQ(r.sent.size(), 1u);
  const auto lines = r.store.log_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "outreach: touch 1 to a@x.com was interrupted while sending — stopped, not "
                      "sent again"),
            lines.end());
}

TEST(OutreachRunner, NoSenderKeepsTouchesScheduled) {
  // The first round keeps the send hook but names a sender that matches no account; the second has
  // the account but no hook. Neither counts as a failure of the touch, so it stays scheduled for a
  // later run.
  for (bool hook : {true, false}) {
    SCOPED_TRACE(hook ? "no account for outreach_from" : "no send hook");
    Runner r;
    if (hook)
      r.store.exec("UPDATE settings SET value='nobody@x.com' WHERE key='outreach_from'");
    else
      r.cfg.send = nullptr;
    const auto seq = r.sequence("a@x.com", {-60});
    r.run();
    EXPECT_TRUE(r.sent.empty());
    EXPECT_EQ(r.touch_states(seq), "scheduled");
    EXPECT_EQ(r.events, 0);
  }
}

TEST(OutreachRunner, SignatureMakesAnEscapedHtmlPart) {
  Runner r;
  r.store.exec(
      "INSERT INTO signatures (account_id, lang, name, html) VALUES (1, 'en', 'S', "
      "'<p>Sig</p>')");
  const auto seq = r.sequence("a@x.com", {-60});
  // The body holds the characters HTML needs escaped, while the signature's own tags must arrive
  // unchanged.
  r.store.exec("UPDATE sequence_touches SET body='1 < 2 & 3 > 2' WHERE sequence_id=?1", {seq});
  r.run();
  ASSERT_EQ(r.sent.size(), 1u);
  ASSERT_TRUE(r.sent[0].html.has_value());
  EXPECT_EQ(*r.sent[0].html,
            "<div style=\"white-space:pre-wrap\">1 &lt; 2 &amp; 3 &gt; "
            "2</div><br><br><p>Sig</p>");
}

TEST(OutreachRunner, LateSendShiftsLaterTouchesOffTheWeekend) {
  struct Case {
    const char* name;
    std::int64_t late;
    std::int64_t later_at;  // the next touch's time, relative to now
    std::int64_t moved_to;
  };
  // kNow is Friday 15 January 2027, 08:00 UTC (09:00 in Paris).
  const Case cases[] = {
      {"12 hours late: nothing moves", 12 * 3600, kDay, kDay},
      {"13 hours late: one day, Saturday to Monday", 13 * 3600, 0 + 3600, kDay + 3600 + 2 * kDay},
      {"36 hours late: two days, Sunday to Monday", 36 * 3600, 3600, 2 * kDay + 3600 + kDay},
      {"exactly two days late", 2 * kDay, 3 * kDay, 5 * kDay},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Runner r;
    const auto seq = r.sequence("a@x.com", {-tc.late, tc.later_at});
    r.run();
    ASSERT_EQ(r.sent.size(), 1u);
    EXPECT_EQ(r.col("SELECT CAST(send_at - ?2 AS TEXT) FROM sequence_touches WHERE sequence_id=?1 "
                    "AND step=2",
                    {seq, kNow}),
              std::to_string(tc.moved_to));
  }
}

// The sending account's folders are asked for the leads' filed replies on one connection a
// run; a folder that does not answer holds every touch it was asked for, said on the
// sequence's card and in the log, until a run that can search it. A lead stored with an
// address that is none is never asked (it would fail the search of all asked with it): its
// touch waits and its card says why; the others go on.
TEST(OutreachRunner, AFolderThatCannotBeSearchedHoldsItsLeadsTouches) {
  QD_REQUIRE_DOVECOT(dv);
  const auto [cert, key] = dv->make_cert("127.0.0.1", true);
  // Declared before the server because the reply hook holds a reference to it and must not outlive
  // it. It is atomic since the test changes it while the server is up and may answer from another
  // thread.
  std::atomic<bool> repairing{true};
  test::FakeImap server(cert, key, [&repairing](const test::FakeImap::Command& c) -> std::string {
    // Of the four folders listed, only Buyers should be opened: the others are the inbox, one
    // marked \Noselect and the one marked \Sent.
    if (c.verb == "LIST")
      return "* LIST (\\HasNoChildren) \"/\" INBOX\r\n"
             "* LIST (\\HasNoChildren) \"/\" Buyers\r\n"
             "* LIST (\\Noselect \\HasChildren) \"/\" Shared\r\n"
             "* LIST (\\HasNoChildren \\Sent) \"/\" Sent\r\n" +
             c.tag + " OK LIST done\r\n";
    if ((c.verb == "SELECT" || c.verb == "EXAMINE") && c.line.find("Buyers") != std::string::npos &&
        repairing)
      return c.tag + " NO [UNAVAILABLE] Buyers is being repaired\r\n";
    // A search that finds nothing means no filed reply, which is what lets the touches go once
    // Buyers can be opened.
    if (c.verb == "UID SEARCH") return "* SEARCH\r\n" + c.tag + " OK SEARCH done\r\n";
    return "";
  });
  Runner r;
  r.ctx.credentials = make_memory_store();
  ASSERT_TRUE(keyring_set_password(*r.ctx.credentials, "sales@acme.com", "pw").ok());
  r.store.exec("UPDATE accounts SET imap_host='127.0.0.1', imap_port=?1",
               {std::int64_t(server.port())});
  // The lambda copies the credentials handle at this point, so ctx.credentials has to be set
  // before it.
  r.cfg.find_filed = [creds = r.ctx.credentials](const AccountRecord& account,
                                                 std::vector<FiledAsk> asks) {
    return search_filed_mail(account, creds, std::move(asks));
  };
  const auto ann = r.sequence("ann@anncorp.test", {-60});
  // Stored in mixed case; the search is expected to ask for the domain in lower case.
  const auto bob = r.sequence("Bob@BobCorp.test", {-60});
  const std::int64_t later = r.sequence("cy@cycorp.test", {kDay});  // not due: not asked
  // The line break inside the address would split the IMAP command it was put into.
  const auto broken = r.sequence("dan\r\n@dancorp.test", {-60});
  // What the sequence's card reads.
  auto held_on_card = [&r](std::int64_t seq) -> std::optional<std::string> {
    auto g = r.store.lock();
    auto list = list_sequences(g.conn());
    EXPECT_TRUE(list.ok());
    for (const auto& s : *list)
      if (s.id == seq) return s.held;
    ADD_FAILURE() << "no sequence " << seq;
    return std::nullopt;
  };

  r.run();
  EXPECT_TRUE(r.sent.empty());
  EXPECT_EQ(r.touch_states(ann), "scheduled");
  EXPECT_EQ(r.touch_states(bob), "scheduled");
  // Ann, Bob and the lead with the broken address; the touch that is not due yet is not held.
  ASSERT_EQ(r.state.held.size(), 3u);
  for (const auto seq : {ann, bob}) {
    const auto why = held_on_card(seq);
    ASSERT_TRUE(why) << seq;
    EXPECT_NE(why->find("the folder “Buyers” could not be searched"), std::string::npos) << *why;
    EXPECT_NE(why->find("being repaired"), std::string::npos) << *why;
  }
  EXPECT_EQ(held_on_card(broken),
            "That doesn't look like an email address — it has a line break. Fix the lead's "
            "address or delete the lead.");
  EXPECT_EQ(held_on_card(later), std::nullopt);
  const auto lines = r.store.log_lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) {
                            return l.find(
                                       "outreach: holding the touch to ann@anncorp.test until "
                                       "the next run — the folder “Buyers” could not be "
                                       "searched") != std::string::npos;
                          }),
            1);

  repairing = false;
  // Now that Buyers opens, the two good touches go out and their reasons are cleared. The broken
  // address is still held, because only a change to the lead can help it.
  r.run();
  ASSERT_EQ(r.state.held.size(), 1u);
  EXPECT_EQ(r.state.held[0].sequence_id, broken);
  EXPECT_EQ(r.sent.size(), 2u);
  EXPECT_EQ(r.touch_states(ann), "sent");
  EXPECT_EQ(r.touch_states(broken), "scheduled");
  EXPECT_EQ(r.touch_states(later), "scheduled");
  EXPECT_EQ(held_on_card(ann), std::nullopt);
  EXPECT_TRUE(held_on_card(broken));

  // One connection and one listing of every folder a run (a refused folder is also looked up
  // by its name, to tell a folder gone from one the server would not open); the inbox (the store
  // holds it), the Sent folder and a folder that holds no mail are never opened; both leads (and
  // their colleagues, by their company domains) in one search, and never the address that is none.
  EXPECT_EQ(server.connections(), 2);
  std::vector<std::string> opened;
  int lists = 0;
  int searches = 0;
  for (const auto& c : server.commands()) {
    // Counts only listings of all folders; the look-up of a single folder by its name has no "*"
    // pattern and is left out.
    if (c.verb == "LIST" && c.line.find("\"*\"") != std::string::npos) ++lists;
    if (c.verb == "SELECT" || c.verb == "EXAMINE")
      opened.push_back(c.line.substr(c.line.find(' ') + 1));
    if (c.verb == "UID SEARCH") {
      ++searches;
      EXPECT_NE(c.line.find("OR FROM "), std::string::npos) << c.line;
      EXPECT_NE(c.line.find("FROM @anncorp.test"), std::string::npos) << c.line;
      EXPECT_NE(c.line.find("FROM @bobcorp.test"), std::string::npos) << c.line;
      EXPECT_EQ(c.line.find("dancorp"), std::string::npos) << c.line;
    }
  }
  EXPECT_EQ(lists, 2);
  // Two runs but one search: in the first run Buyers was refused before it could be searched.
  EXPECT_EQ(searches, 1);
  for (const auto& o : opened) EXPECT_NE(o.find("Buyers"), std::string::npos) << o;
}

}  // namespace
}  // namespace qd
