// Outreach end to end in the worker: touches mailed through aiosmtpd (their Sent copies to
// Dovecot, waited for), then a reply and a bounce ending sequences on the next cycle: stored as the
// inbox synchronisation stores them, and a delivery report put in Dovecot's INBOX, synced by
// the worker and never opened.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <map>
#include <sstream>

#include "mail/account/mail_credentials.hpp"
#include "mail/content/message_content.hpp"
#include "mail/mime/message_body.hpp"
#include "mail/mime/mime_walk.hpp"
#include "outreach/found_mail_open.hpp"
#include "platform/credentials.hpp"
#include "support/dovecot.hpp"
#include "support/mail_store.hpp"
#include "support/run_task.hpp"
#include "support/sent_copies.hpp"
#include "support/smtp_server.hpp"
#include "worker/background_worker.hpp"

namespace qd {
namespace {

constexpr std::int64_t kWorkerNow = 1'800'000'000;

struct World {
  test::Dovecot* dv;
  test::MailUser user;
  test::SmtpServer smtp;
  test::TempDir ca_dir;
  std::optional<test::ScopedEnv> ca;
  test::MailStore store;
  TaskContext ctx;
  std::int64_t now = kWorkerNow;
  int events = 0;

  World(test::Dovecot* d, test::MailUser u) : dv(d), user(std::move(u)), smtp(options(user)) {
    // One trust file for both test authorities.
    const auto cas = ca_dir.path() / "cas.pem";
    {
      std::ofstream out(cas);
      for (const auto& p : {dv->ca_file(), smtp.ca_file()}) out << std::ifstream(p).rdbuf() << "\n";
    }
    ca.emplace("SSL_CERT_FILE", cas.c_str());
    ctx.credentials = make_memory_store();
    EXPECT_TRUE(keyring_set_password(*ctx.credentials, user.address, user.password).ok());
    store.exec(
        "INSERT INTO accounts (id, name, email, imap_host, imap_port, smtp_host, smtp_port, "
        "secret_ref) VALUES (1, 'Sales', ?1, ?2, ?3, '127.0.0.1', ?4, ?1)",
        {user.address, dv->host(), dv->port(), smtp.starttls_port()});
    store.exec("INSERT INTO settings (key, value) VALUES ('outreach_from', ?1)", {user.address});
    ctx.db = store.db();
    ctx.clock = Clock{[this] { return now; }};
    ctx.emit = [this](const std::string& name, OJson payload) {
      if (name != "sequences-updated") return;
      EXPECT_TRUE(payload.is_null());
      ++events;
    };
  }
  static test::SmtpServerOptions options(const test::MailUser& u) {
    test::SmtpServerOptions o;
    o.user = u.address;
    o.password = u.password;
    return o;
  }
  std::int64_t sequence(const std::string& email, const std::string& body,
                        std::vector<std::int64_t> offsets) {
    auto g = store.lock();
    auto& c = g.conn();
    EXPECT_TRUE(c.execute("INSERT INTO leads (email, name, company, status) VALUES (?1, 'Ann "
                          "Lee', 'Acme', 'in_sequence')",
                          {email})
                    .ok());
    const auto lead = c.last_insert_id();
    EXPECT_TRUE(
        c.execute("INSERT INTO sequences (lead_id, pathway, status) VALUES (?1, 'p', 'active')",
                  {lead})
            .ok());
    const auto seq = c.last_insert_id();
    int step = 1;
    for (auto off : offsets) {
      EXPECT_TRUE(c.execute("INSERT INTO sequence_touches (sequence_id, step, day_offset, "
                            "subject, body, status, send_at) VALUES (?1, ?2, 0, ?3, ?4, "
                            "'scheduled', ?5)",
                            {seq, step, "Intro " + std::to_string(step) + " for {{company}}", body,
                             now + off})
                      .ok());
      ++step;
    }
    return seq;
  }
  // A stored INBOX row, as folder synchronisation stores one.
  void inbox(std::int64_t uid, const std::string& from, const std::string& subject,
             const std::string& snippet, std::int64_t date) {
    store.exec(
        "INSERT INTO messages (account_id, folder, uid, message_id, subject, from_addr, "
        "to_addrs, date_ts, snippet, seen) VALUES (1, 'INBOX', ?1, ?2, ?3, ?4, ?5, ?6, ?7, 0)",
        {uid, "<in-" + std::to_string(uid) + "@example.test>", subject, from, user.address, date,
         snippet});
  }
  // The subjects in the user's Sent folder once every Sent copy the sends started has ended;
  // `held` is the credential store's references outside them.
  std::vector<std::string> sent_subjects(long held) {
    EXPECT_TRUE(test::sent_copies_ended(ctx.credentials, held)) << "a Sent copy never ended";
    std::vector<std::string> subjects;
    std::istringstream lines(dv->fetch(user, "hdr.subject", "Sent"));
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with("hdr.subject: ")) subjects.push_back(line.substr(13));
    return subjects;
  }
  std::string col(const std::string& sql, const sql::Params& p = {}) { return store.text(sql, p); }
  std::string touch_states(std::int64_t seq) { return store.touch_states(seq); }
};

const test::SpooledMail* mail_to(const std::vector<test::SpooledMail>& spool,
                                 const std::string& rcpt) {
  for (const auto& m : spool)
    if (m.rcpt_tos.size() == 1 && m.rcpt_tos[0] == rcpt) return &m;
  return nullptr;
}

TEST(OutreachEndToEnd, TouchesGoOutThenAReplyAndABounceEndTheirSequences) {
  QD_REQUIRE_DOVECOT(dv);
  World w(dv, dv->new_user(true));
  const WorkerSteps steps = default_worker_steps(w.ctx);
  const std::string typed = "Dear {{first_name}},\n<b>5 < 6</b> & \"more\"";
  const auto ann = w.sequence("ann@anncorp.test", typed, {-60, 3 * 86400});
  const auto bob = w.sequence("bob@bobcorp.test", typed, {-60, 3 * 86400});
  const long held = w.ctx.credentials.use_count();

  // Cycle 1, no signature: both first touches go out as plain text only.
  test::run_task(run_worker_cycle(w.ctx, steps));
  EXPECT_EQ(w.events, 1);
  EXPECT_EQ(w.touch_states(ann), "sent,scheduled");
  EXPECT_EQ(w.touch_states(bob), "sent,scheduled");
  auto spool = w.smtp.spool();
  ASSERT_EQ(spool.size(), 2u);
  const auto* to_ann = mail_to(spool, "ann@anncorp.test");
  ASSERT_NE(to_ann, nullptr);
  EXPECT_EQ(to_ann->mail_from, w.user.address);
  EXPECT_NE(to_ann->data.find("Subject: Intro 1 for Acme"), std::string::npos);
  EXPECT_EQ(to_ann->data.find("text/html"), std::string::npos) << to_ann->data;
  {
    auto parsed = parse_mime_message(to_ann->data);
    ASSERT_TRUE(parsed.ok());
    const MessageBody body = message_body_of(*parsed);
    ASSERT_TRUE(body.text);
    EXPECT_NE(body.text->find("Dear Ann,"), std::string::npos);
    EXPECT_NE(body.text->find("<b>5 < 6</b> & \"more\""), std::string::npos);
  }
  // The touch keeps the Message-ID it went out with, by which a reply in its thread is known.
  const auto id_at = to_ann->data.find("\r\nMessage-ID: ");
  ASSERT_NE(id_at, std::string::npos);
  const std::string sent_id =
      to_ann->data.substr(id_at + 14, to_ann->data.find("\r\n", id_at + 14) - id_at - 14);
  EXPECT_EQ(w.col("SELECT message_id FROM sequence_touches WHERE sequence_id=?1 AND step=1", {ann}),
            sent_id);

  // Ann answers (outside the two minutes after our mail); Bob's mailbox does not exist.
  w.now += 600;
  w.inbox(1, "ann@anncorp.test", "Re: Intro 1 for Acme", "Sounds good", w.now - 300);
  w.inbox(2, "MAILER-DAEMON@mx.bobcorp.test", "Undelivered Mail Returned to Sender",
          "<bob@bobcorp.test>: host mx.bobcorp.test said: 550 5.1.1 User unknown", w.now - 200);
  test::run_task(run_worker_cycle(w.ctx, steps));
  EXPECT_EQ(w.events, 2);  // once for both changes
  EXPECT_EQ(w.col("SELECT status FROM sequences WHERE id=?1", {ann}), "replied");
  EXPECT_EQ(w.touch_states(ann), "sent,stopped");
  EXPECT_EQ(w.col("SELECT status FROM leads WHERE email='ann@anncorp.test'"), "replied");
  EXPECT_EQ(w.col("SELECT CAST(replied_at AS TEXT) FROM leads WHERE email='ann@anncorp.test'"),
            std::to_string(w.now));
  EXPECT_EQ(w.col("SELECT status || '/' || bounce_kind FROM sequences WHERE id=?1", {bob}),
            "bounced/hard");
  EXPECT_EQ(w.touch_states(bob), "sent,stopped");
  EXPECT_EQ(w.smtp.spool().size(), 2u);

  // A third cycle finds nothing to do: no mail, no event.
  test::run_task(run_worker_cycle(w.ctx, steps));
  EXPECT_EQ(w.events, 2);
  EXPECT_EQ(w.smtp.spool().size(), 2u);

  // Each touch sent was filed in Sent as well.
  EXPECT_EQ(w.sent_subjects(held),
            (std::vector<std::string>{"Intro 1 for Acme", "Intro 1 for Acme"}));
}

// A report in its standard form: the human part, the status fields naming the lead with how
// delivery ended, the returned headers. The subject (which the stored snippet repeats) never
// names the lead.
std::string delivery_report(
    const std::string& lead, const std::string& date, const std::string& human,
    const std::string& action, const std::string& status,
    const std::string& from = "Mail Delivery System <MAILER-DAEMON@mx.example.test>") {
  return "From: " + from +
         "\r\n"
         "To: sales@example.test\r\n"
         "Subject: Undelivered Mail Returned to Sender\r\n"
         "Date: " +
         date +
         "\r\n"
         "Message-ID: <report-" +
         action +
         "@mx.example.test>\r\n"
         "MIME-Version: 1.0\r\n"
         "Content-Type: multipart/report; report-type=delivery-status; boundary=\"r1\"\r\n"
         "\r\n"
         "--r1\r\n"
         "Content-Type: text/plain; charset=us-ascii\r\n"
         "\r\n" +
         human +
         "\r\n"
         "--r1\r\n"
         "Content-Type: message/delivery-status\r\n"
         "\r\n"
         "Reporting-MTA: dns; mx.example.test\r\n"
         "\r\n"
         "Final-Recipient: rfc822; " +
         lead +
         "\r\n"
         "Action: " +
         action +
         "\r\n"
         "Status: " +
         status +
         "\r\n"
         "--r1\r\n"
         "Content-Type: text/rfc822-headers\r\n"
         "\r\n"
         "From: sales@example.test\r\n"
         "To: " +
         lead +
         "\r\n"
         "Subject: Intro 1 for Acme\r\n"
         "--r1--\r\n";
}

TEST(OutreachEndToEnd, AnUnopenedDeliveryReportInTheInboxStopsItsSequence) {
  QD_REQUIRE_DOVECOT(dv);
  World w(dv, dv->new_user(true));
  const WorkerSteps steps = default_worker_steps(w.ctx);
  const auto dana = w.sequence("dana@danacorp.test", "Dear {{first_name}},\nhello", {-60, 86400});
  const auto eve = w.sequence("eve@evecorp.test", "Dear {{first_name}},\nhello", {-60, 86400});
  const long held = w.ctx.credentials.use_count();
  test::run_task(run_worker_cycle(w.ctx, steps));
  ASSERT_EQ(w.touch_states(dana), "sent,scheduled");
  ASSERT_EQ(w.smtp.spool().size(), 2u);

  // Dana's mailbox does not exist, and only the status fields say whose; Eve's server is slow,
  // and the warning names her in words too. The reports arrive and nobody opens them.
  w.now += 300;
  ASSERT_TRUE(
      w.dv->save(w.user, "INBOX",
                 delivery_report("dana@danacorp.test", "Fri, 15 Jan 2027 08:04:00 +0000",
                                 "I'm sorry to have to inform you that your message could not\r\n"
                                 "be delivered to one or more recipients.\r\n",
                                 "failed", "5.1.1")));
  ASSERT_TRUE(w.dv->save(
      w.user, "INBOX",
      delivery_report("eve@evecorp.test", "Fri, 15 Jan 2027 08:05:00 +0000",
                      "THIS IS A WARNING ONLY. YOU DO NOT NEED TO RESEND YOUR MESSAGE.\r\n\r\n"
                      "<eve@evecorp.test>: connect to mx.evecorp.test: Connection timed out\r\n",
                      "delayed", "4.4.1")));
  test::run_task(run_worker_cycle(w.ctx, steps));
  EXPECT_EQ(w.col("SELECT status || '/' || bounce_kind FROM sequences WHERE id=?1", {dana}),
            "bounced/hard");
  EXPECT_EQ(w.touch_states(dana), "sent,stopped");
  EXPECT_EQ(w.col("SELECT status FROM leads WHERE email='dana@danacorp.test'"), "bounced");
  EXPECT_EQ(w.col("SELECT status FROM sequences WHERE id=?1", {eve}), "active");
  EXPECT_EQ(w.touch_states(eve), "sent,scheduled");
  // Neither marked read here nor on the server.
  EXPECT_EQ(w.col("SELECT group_concat(seen) FROM messages WHERE folder='INBOX'"), "0,0");
  std::string flags;
  ASSERT_EQ(
      w.dv->doveadm({"fetch", "-u", w.user.address, "flags", "mailbox", "INBOX", "all"}, &flags),
      0);
  EXPECT_EQ(flags.find("\\Seen"), std::string::npos) << flags;
  EXPECT_EQ(w.sent_subjects(held).size(), 2u);
}

// Exchange sends its reports from an address of its own; Sendmail warns of a delay in plain
// text. The first ends its sequence, the second ends nothing.
TEST(OutreachEndToEnd, AReportIsKnownByItsFormAndAPlainDelayStopsNothing) {
  QD_REQUIRE_DOVECOT(dv);
  World w(dv, dv->new_user(true));
  const WorkerSteps steps = default_worker_steps(w.ctx);
  const auto ivan = w.sequence("ivan@fabrikam.test", "Dear {{first_name}},\nhello", {-60, 86400});
  const auto kai = w.sequence("kai@kaicorp.test", "Dear {{first_name}},\nhello", {-60, 86400});
  const long held = w.ctx.credentials.use_count();
  test::run_task(run_worker_cycle(w.ctx, steps));
  ASSERT_EQ(w.touch_states(ivan), "sent,scheduled");

  w.now += 300;
  ASSERT_TRUE(w.dv->save(
      w.user, "INBOX",
      delivery_report("ivan@fabrikam.test", "Fri, 15 Jan 2027 08:04:00 +0000",
                      "Your message to ivan@fabrikam.test couldn't be delivered.\r\n", "failed",
                      "5.1.1",
                      "Microsoft Outlook "
                      "<MicrosoftExchange329e71ec88ae4615bbc36ab6ce41109e@example.test>")));
  ASSERT_TRUE(w.dv->save(
      w.user, "INBOX",
      "From: Mail Delivery Subsystem <MAILER-DAEMON@mx.example.test>\r\n"
      "To: sales@example.test\r\nSubject: Warning: could not send message for past 4 hours\r\n"
      "Date: Fri, 15 Jan 2027 08:05:00 +0000\r\n\r\n"
      "    **      THIS IS A WARNING MESSAGE ONLY      **\r\n"
      "    **  YOU DO NOT NEED TO RESEND YOUR MESSAGE  **\r\n\r\n"
      "<kai@kaicorp.test>... Deferred: 451 4.3.0 Connection timed out with mx.kaicorp.test.\r\n"
      "Warning: message still undelivered after 4 hours\r\n"
      "Will keep trying until message is 5 days old\r\n"));
  test::run_task(run_worker_cycle(w.ctx, steps));
  EXPECT_EQ(w.col("SELECT status || '/' || bounce_kind FROM sequences WHERE id=?1", {ivan}),
            "bounced/hard");
  EXPECT_EQ(w.touch_states(ivan), "sent,stopped");
  EXPECT_EQ(w.col("SELECT status FROM leads WHERE email='ivan@fabrikam.test'"), "bounced");
  EXPECT_EQ(w.col("SELECT status FROM sequences WHERE id=?1", {kai}), "active");
  EXPECT_EQ(w.touch_states(kai), "sent,scheduled");
  EXPECT_EQ(w.col("SELECT status FROM leads WHERE email='kai@kaicorp.test'"), "in_sequence");
  EXPECT_EQ(w.sent_subjects(held).size(), 2u);
}

TEST(OutreachEndToEnd, WithASignatureTheTypedTextIsEscapedInTheHtmlPart) {
  QD_REQUIRE_DOVECOT(dv);
  World w(dv, dv->new_user(true));
  w.store.exec(
      "INSERT INTO signatures (account_id, name, lang, html) VALUES (1, 'Work', 'en', '<p>Sales "
      "team</p>')");
  w.sequence("cleo@leads.test", "Hi {{first_name}},\n<script>x</script> & a<b", {-60});
  const WorkerSteps steps = default_worker_steps(w.ctx);
  const long held = w.ctx.credentials.use_count();
  test::run_task(run_worker_cycle(w.ctx, steps));
  const auto spool = w.smtp.spool();
  ASSERT_EQ(spool.size(), 1u);
  auto parsed = parse_mime_message(spool[0].data);
  ASSERT_TRUE(parsed.ok());
  const MessageBody body = message_body_of(*parsed);
  ASSERT_TRUE(body.html);
  EXPECT_EQ(body.html->rfind("<div style=\"white-space:pre-wrap\">Hi Ann,<br>&lt;script&gt;x&lt;/"
                             "script&gt; &amp; a&lt;b</div><br><br><p>Sales team</p>",
                             0),
            0u)
      << *body.html;
  EXPECT_EQ(body.html->find("<script>"), std::string::npos);
  ASSERT_TRUE(body.text);
  EXPECT_NE(body.text->find("<script>x</script> & a<b"), std::string::npos);
  EXPECT_EQ(w.col("SELECT status FROM sequences"), "done");
  EXPECT_EQ(w.events, 1);
  EXPECT_EQ(w.sent_subjects(held), std::vector<std::string>{"Intro 1 for Acme"});
}

// A message as the lead's mail program writes it, dated `date`.
std::string lead_mail(const std::string& from, const std::string& subject, std::int64_t date,
                      const std::string& references = "") {
  const std::time_t t = static_cast<std::time_t>(date);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char when[64];
  std::strftime(when, sizeof when, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return "From: " + from + "\r\nTo: sales@example.test\r\nSubject: " + subject +
         "\r\nDate: " + when + "\r\nMessage-ID: <" + std::to_string(date) + "." + from + ">\r\n" +
         (references.empty() ? "" : "References: " + references + "\r\n") +
         "\r\nThanks, let's talk.\r\n";
}

// A hard bounce in the standard form: a multipart/report whose delivery-status part names
// the dead recipient.
std::string hard_bounce(const std::string& rcpt, std::int64_t date) {
  std::string head = lead_mail("Mail Delivery System <MAILER-DAEMON@mx.example.test>",
                               "Undelivered Mail Returned to Sender", date);
  head = head.substr(0, head.find("\r\n\r\n"));
  return head +
         "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/report; "
         "report-type=delivery-status; boundary=\"dsn\"\r\n\r\n--dsn\r\nContent-Type: "
         "text/plain\r\n\r\nYour message could not be delivered to one or more "
         "recipients.\r\n\r\n--dsn\r\nContent-Type: message/delivery-status\r\n\r\n"
         "Reporting-MTA: dns; mx.example.test\r\n\r\nFinal-Recipient: rfc822; " +
         rcpt +
         "\r\nAction: failed\r\nStatus: 5.1.1\r\nDiagnostic-Code: smtp; 550 5.1.1 User "
         "unknown\r\n\r\n--dsn\r\nContent-Type: text/rfc822-headers\r\n\r\nTo: " +
         rcpt + "\r\nSubject: Intro 1 for Acme\r\n\r\n--dsn--\r\n";
}

// Replies that a server rule or the phone filed away before the program saw them, in folders
// the store doesn't hold: found on the server before the next touch goes out, by the rules
// the inbox's go by (a colleague in the thread, a delivery report), wherever they lie but in
// Sent and Drafts. One lead a case; the server's own clock dates the mail, so the run does
// too. Then "Read the reply" brings each filed reply into the store and opens it.
TEST(OutreachEndToEnd, AReplyFiledAwayStopsItsSequenceBeforeTheNextTouch) {
  QD_REQUIRE_DOVECOT(dv);
  World w(dv, dv->new_user(true));
  w.now = static_cast<std::int64_t>(std::time(nullptr));
  ASSERT_EQ(dv->doveadm({"mailbox", "create", "-u", w.user.address, "Buyers", "Archive/2026"}), 0);
  const std::int64_t first_touch = w.now - 3 * 86400;
  enum class Ends { Replied, Bounced, Sends };
  struct Case {
    const char* lead;
    const char* folder;
    const char* from;
    std::int64_t date;  // of the mail
    const char* subject;
    Ends ends;
    bool touched = true;                  // touch 1 went out at first_touch
    const char* touch_subject = nullptr;  // touch 1's, when not "Intro 1 for {{company}}"
    bool bounce = false;                  // the mail is a hard bounce of the lead's address
    const char* touch_id = nullptr;       // touch 1's Message-ID
    const char* refs = nullptr;           // the mail's References
  };
  const Case cases[] = {
      {"ann@anncorp.test", "Buyers", "Ann Lee <ann@anncorp.test>", first_touch + 86400,
       "Re: Intro 1 for Acme", Ends::Replied},
      {"sam@samcorp.test", "Junk", "Sam@SamCorp.test", first_touch + 7200, "Interested",
       Ends::Replied},
      {"ida@idacorp.test", "Archive/2026", "ida@idacorp.test", first_touch + 600, "Re: Intro",
       Ends::Replied},
      // Read and deleted on the phone.
      {"lou@loucorp.test", "Trash", "lou@loucorp.test", first_touch + 3600, "Re: Intro",
       Ends::Replied},
      // A colleague answering in the thread of our touch, filed by a rule.
      {"liv@livcorp.test", "Buyers", "Ola Berg <ola@livcorp.test>", first_touch + 7200,
       "RE: Samples for Lind Hem?", Ends::Replied, true, "Samples for Lind Hem?"},
      // A colleague answering in the thread under a subject of their own: known by the touch's
      // Message-ID, whether a rule filed it or it stayed in the inbox.
      {"val@valcorp.test", "Buyers", "Nils Berg <nils@valcorp.test>", first_touch + 7200,
       "Our spring order", Ends::Replied, true, nullptr, false, "<t1.val@us.test>",
       "<t1.val@us.test>"},
      {"uma@umacorp.test", "INBOX", "Per Holm <per@umacorp.test>", first_touch + 7200,
       "Our spring order", Ends::Replied, true, nullptr, false, "<t1.uma@us.test>",
       "<t1.uma@us.test> <fw.uma@umacorp.test>"},
      // ... but not one in the thread of another lead's touch.
      {"vic@viccorp.test", "Buyers", "nils@viccorp.test", first_touch + 7200, "Our spring order",
       Ends::Sends, true, nullptr, false, "<t1.vic@us.test>", "<t1.val@us.test>"},
      // The mail system's word that the address is dead, filed by a spam rule.
      {"dan@dancorp.test", "Junk", nullptr, first_touch + 600, nullptr, Ends::Bounced, true,
       nullptr, true},
      // Written to us before we wrote: a reply all the same.
      {"eva@evacorp.test", "Buyers", "eva@evacorp.test", w.now - 7 * 86400, "Samples?",
       Ends::Replied, false},
      // Within two minutes of our mail: an automatic answer, whatever its subject.
      {"kim@kimcorp.test", "Buyers", "kim@kimcorp.test", first_touch + 60, "Thanks for your mail",
       Ends::Sends},
      {"pia@piacorp.test", "Buyers", "pia@piacorp.test", first_touch + 3600,
       "Automatic reply: Intro 1 for Acme", Ends::Sends},
      // Another address that contains the lead's, at its company, outside the thread.
      {"mo@mocorp.test", "Buyers", "elmo@mocorp.test", first_touch + 3600, "Re: Intro",
       Ends::Sends},
      // Never searched: our own copies and drafts.
      {"sue@suecorp.test", "Sent", "sue@suecorp.test", first_touch + 3600, "Re: Intro",
       Ends::Sends},
      {"tom@tomcorp.test", "Drafts", "tom@tomcorp.test", first_touch + 3600, "Re: Intro",
       Ends::Sends},
  };
  std::map<std::string, std::int64_t> seqs;
  for (const auto& c : cases) {
    const auto seq = c.touched ? w.sequence(c.lead, "Hello", {-3 * 86400, -60})
                               : w.sequence(c.lead, "Hello", {-60, 3 * 86400});
    if (c.touched)
      w.store.exec(
          "UPDATE sequence_touches SET status='sent', sent_at=?2 WHERE sequence_id=?1 AND step=1",
          {seq, first_touch});
    if (c.touch_subject)
      w.store.exec("UPDATE sequence_touches SET subject=?2 WHERE sequence_id=?1 AND step=1",
                   {seq, c.touch_subject});
    if (c.touch_id)
      w.store.exec("UPDATE sequence_touches SET message_id=?2 WHERE sequence_id=?1 AND step=1",
                   {seq, c.touch_id});
    seqs[c.lead] = seq;
    const std::string mail = c.bounce ? hard_bounce(c.lead, c.date)
                                      : lead_mail(c.from, c.subject, c.date, c.refs ? c.refs : "");
    ASSERT_TRUE(w.dv->save(w.user, c.folder, mail)) << c.lead;
  }
  const WorkerSteps steps = default_worker_steps(w.ctx);
  const long held = w.ctx.credentials.use_count();
  // Four touches go out a cycle.
  test::run_task(run_worker_cycle(w.ctx, steps));
  test::run_task(run_worker_cycle(w.ctx, steps));

  const auto spool = w.smtp.spool();
  std::size_t sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lead);
    const auto seq = seqs[c.lead];
    const bool mailed = mail_to(spool, c.lead) != nullptr;
    if (c.ends == Ends::Sends) {
      ++sent;
      EXPECT_TRUE(mailed);
      EXPECT_EQ(w.col("SELECT status FROM sequences WHERE id=?1", {seq}), "done");
      EXPECT_EQ(w.touch_states(seq), "sent,sent");
      continue;
    }
    const char* status = c.ends == Ends::Replied ? "replied" : "bounced";
    EXPECT_FALSE(mailed);
    EXPECT_EQ(w.col("SELECT status FROM sequences WHERE id=?1", {seq}), status);
    EXPECT_EQ(w.col("SELECT status FROM leads WHERE email=?1", {c.lead}), status);
    EXPECT_EQ(w.touch_states(seq), c.touched ? "sent,stopped" : "stopped,stopped");
  }
  EXPECT_EQ(w.col("SELECT bounce_kind FROM sequences WHERE id=?1", {seqs["dan@dancorp.test"]}),
            "hard");
  EXPECT_EQ(spool.size(), sent);
  // Looked at, never marked read.
  for (const char* folder : {"Buyers", "Trash", "Junk"}) {
    std::string flags;
    ASSERT_EQ(
        w.dv->doveadm({"fetch", "-u", w.user.address, "flags", "mailbox", folder, "all"}, &flags),
        0);
    EXPECT_EQ(flags.find("\\Seen"), std::string::npos) << folder << ": " << flags;
  }
  // Our copies, beside the lead's mail the case put there.
  EXPECT_EQ(w.sent_subjects(held).size(), sent + 1);

  // "Read the reply": none of these folders was ever synchronised; each reply is fetched from
  // where the runner found it and opens with its text.
  EXPECT_EQ(w.col("SELECT CAST(count(*) AS TEXT) FROM messages WHERE folder NOT IN "
                  "('INBOX', 'SENT')"),
            "0");
  for (const auto& c : cases) {
    if (c.ends != Ends::Replied) continue;
    SCOPED_TRACE(c.lead);
    auto id = test::run_task(open_lead_reply(w.store.db(), w.ctx.credentials, c.lead));
    ASSERT_TRUE(id.ok()) << app_error_display(id.error());
    ASSERT_TRUE(id->has_value());
    EXPECT_EQ(w.col("SELECT folder FROM messages WHERE id=?1", {**id}),
              std::string(c.folder) == "Junk" ? "SPAM" : c.folder);
    auto read = test::run_task(get_message(
        w.store.db(), default_fetch_raw_message(w.ctx.credentials, w.store.db()), **id));
    ASSERT_TRUE(read.ok()) << app_error_display(read.error());
    EXPECT_EQ(read->subject, c.subject);
    ASSERT_TRUE(read->body_text);
    EXPECT_NE(read->body_text->find("Thanks, let's talk."), std::string::npos);
    // Asked again, the stored row answers.
    EXPECT_EQ(*test::run_task(open_lead_reply(w.store.db(), w.ctx.credentials, c.lead)), *id);
  }
  // "Read the bounce" likewise for the report in Junk.
  auto report = test::run_task(
      open_bounce_report(w.store.db(), w.ctx.credentials, "dan@dancorp.test", first_touch - 60));
  ASSERT_TRUE(report.ok()) << app_error_display(report.error());
  ASSERT_TRUE(report->has_value());
  EXPECT_EQ(w.col("SELECT folder FROM messages WHERE id=?1", {**report}), "SPAM");
  auto bounce = test::run_task(get_message(
      w.store.db(), default_fetch_raw_message(w.ctx.credentials, w.store.db()), **report));
  ASSERT_TRUE(bounce.ok()) << app_error_display(bounce.error());
  EXPECT_EQ(bounce->subject, "Undelivered Mail Returned to Sender");
  // A lead whose reply lies nowhere answers none.
  EXPECT_EQ(*test::run_task(open_lead_reply(w.store.db(), w.ctx.credentials, "kim@kimcorp.test")),
            std::nullopt);
}

}  // namespace
}  // namespace qd
