/*
 * Pins down how outreach decides that a mail bounced or that a lead answered. The bounce tests go
 * from text to store: phrase classification and address matching first, then the status fields
 * parsed from whole .eml reports, then lookups over stored messages by address and earliest date.
 * Stored reports are judged along two paths, a direct query and a list loaded once, and both must
 * give the same verdict. The reply tests fill a fresh store with leads, touches and mail, load the
 * correspondence maps, and check single verdicts before the sweep that writes them back. Rows go
 * into the store before the guard that yields the connection is taken.
 */
#include "outreach/reply_detection.hpp"

#include <gtest/gtest.h>

#include "mail/mime/message_body.hpp"
#include "mail/mime/mime_walk.hpp"
#include "mail/sync/delivery_report.hpp"
#include "outreach/sequences.hpp"
#include "support/eml_fixtures.hpp"
#include "support/mail_store.hpp"

namespace qd {
namespace {

using test::MailStore;

// Matching ignores case, as "Mailbox FULL" shows, and the hard phrases are tried before the soft
// ones. Text with "over quota" and "no such user" is therefore Hard, although the soft words come
// first in it. Text without a known phrase, the empty string included, is Unknown rather than an
// error.
TEST(BounceDetection, ClassifiesByPhraseOrder) {
  const std::pair<const char*, BounceKind> cases[] = {
      {"550 5.1.1 User unknown", BounceKind::Hard},
      {"Mailbox FULL, 452 try again later", BounceKind::Soft},
      {"452 over quota but also: no such user", BounceKind::Hard},  // hard phrases first
      {"Delivery delayed", BounceKind::Unknown},
      {"", BounceKind::Unknown},
  };
  for (auto [text, kind] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(classify_bounce(text), kind);
  }
  EXPECT_EQ(bounce_kind_text(BounceKind::Soft), "soft");
}

TEST(BounceDetection, AddressBoundaries) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"could not deliver to ann@x.com: 550", "ann@x.com", true},
      {"could not deliver to joann@x.com: 550", "ann@x.com", false},
      {"<ANN@X.COM>", "ann@x.com", true},
      {"mailbox ann@x.com.", "ann@x.com", true},  // full stop ends the sentence
      {"mailbox ann@x.com.au rejected", "ann@x.com", false},
      {"mailbox ann@x.community", "ann@x.com", false},
      {"mailbox jo.ann@x.com", "ann@x.com", false},
      {"mailbox jo_ann@x.com", "ann@x.com", false},
      {"axb@x.com unknown", "a_b@x.com", false},
      {"a_b@x.com unknown", "a_b@x.com", true},
      {"to: ann@x.com,bob@x.com", "ann@x.com", true},
      {"ann@x.com", "ann@x.com", true},
      {"joann@x.com then ann@x.com", "ann@x.com", true},  // a later clean mention counts
  };
  for (auto [text, address, named] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(names_address(text, address), named);
  }
}

// Five rows differ in sender, folder, date and the address they name, so that each filter of
// bounce_check has a row that only it can reject.
TEST(BounceDetection, NewestReportSinceAboutTheAddress) {
  MailStore store;
  store.add_account();
  // The newest report in the inbox, but it names joann. The search for ann has to pass over it and
  // go on to an older one instead of stopping here.
  store.add({.subject = "Undelivered Mail",
             .from_addr = "MAILER-DAEMON@mx.example",
             .snippet = "joann@acme.com: 550 user unknown",
             .date_ts = 3000});
  store.add({.subject = "Delivery Status",
             .from_addr = "postmaster@mx.example",
             .snippet = "ANN@acme.com mailbox full",
             .date_ts = 2000});
  store.add({.subject = "Old",
             .from_addr = "mailer-daemon@mx.example",
             .snippet = "ann@acme.com 550",
             .date_ts = 500});
  // The subject holds the address and a 550 code, and the date is newer than those of the reports.
  // Only the ordinary sender keeps it from counting.
  store.add({.subject = "not a report about ann@acme.com 550",
             .from_addr = "bob@acme.com",
             .date_ts = 4000});
  // A proper report sender and a recent date, but the row lies in Archive, which the lookup does
  // not read. If it did, this row would be the newest match for ann.
  store.add({.folder = "Archive",
             .subject = "ann@acme.com 550",
             .from_addr = "mailer-daemon@mx.example",
             .date_ts = 4000});
  auto g = store.lock();
  auto& c = g.conn();
  EXPECT_EQ(bounce_check(c, "ann@acme.com", 1000), BounceKind::Soft);
  // With 0 the report at 500 is in range as well, but the newer one at 2000 still decides.
  EXPECT_EQ(bounce_check(c, "ann@acme.com", 0), BounceKind::Soft);
  // One second past the report at 2000 leaves only joann's in range, so nothing is known about
  // ann.
  EXPECT_EQ(bounce_check(c, "ann@acme.com", 2001), std::nullopt);
  EXPECT_EQ(bounce_check(c, "joann@acme.com", 0), BounceKind::Hard);
  // An empty address has to yield no verdict; a plain substring search would find it in every
  // report.
  EXPECT_EQ(bounce_check(c, "", 0), std::nullopt);
  // The body, once fetched, is searched too; "_" is no wildcard.
  ASSERT_TRUE(c.execute("UPDATE messages SET body_text='Final-Recipient: a_b@acme.com; 5.1.1' "
                        "WHERE subject='Old'")
                  .ok());
  EXPECT_EQ(bounce_check(c, "a_b@acme.com", 0), BounceKind::Hard);
  // In an SQL LIKE pattern "_" stands for one character, so an unescaped search could let a_b and
  // axb match each other.
  EXPECT_EQ(bounce_check(c, "axb@acme.com", 0), std::nullopt);
}

// A report's stored text, as the body fetch writes it.
std::string report_text(const std::string& fixture) {
  // Goes through the same parse and body extraction as real mail, so the tests see the text those
  // functions yield and not the raw source.
  auto parsed = parse_mime_message(test::read_eml(fixture));
  // EXPECT rather than ASSERT, because the ASSERT macros return without a value and do not compile
  // in a function that returns a string. A failed parse is recorded and the caller goes on with
  // empty text.
  EXPECT_TRUE(parsed.ok());
  return parsed.ok() ? message_body_of(*parsed).text.value_or("") : "";
}

// "address,address action status; …" for each recipient of the status fields.
std::string recipients_line(std::string_view text) {
  std::string out;
  for (const auto& r : reported_recipients(text)) {
    if (!out.empty()) out += "; ";
    for (std::size_t i = 0; i < r.addresses.size(); ++i) out += (i ? "," : "") + r.addresses[i];
    out += " " + r.action + " " + r.status;
  }
  return out;
}

// Reports as servers send them: Postfix (a human part naming nobody, the status fields, the
// returned headers); Exchange (a German human part in text and HTML, an Original-Recipient
// other than the Final-Recipient, a second recipient written in Exim's field order, the whole
// message returned); a Postfix delay warning; a plain qmail report.
TEST(BounceDetection, ReportsAsServersWriteThem) {
  struct Case {
    const char* fixture;
    std::string recipients;
    // Addresses to ask about, with the verdict for each. std::nullopt means that the report stops
    // nothing for that address, which differs from Unknown, a failure whose kind could not be
    // told.
    std::vector<std::pair<std::string, std::optional<BounceKind>>> verdicts;
  };
  // Gus's status 5.2.2 is expected to be Soft and Frank's 5.1.10 Hard, so the leading 5 alone does
  // not settle the kind. Either of Frank's two addresses leads to the same recipient, and the
  // address passed in may carry spaces and capitals.
  const std::vector<Case> cases = {
      {"report_postfix.eml",
       "dana@danacorp.test,dana@danacorp.test failed 5.1.1",
       {{"dana@danacorp.test", BounceKind::Hard},
        {" Dana@DanaCorp.test ", BounceKind::Hard},
        {"ana@danacorp.test", std::nullopt},
        // Named in the text (the sender field, the returned headers), not a recipient.
        {"sales@example.com", std::nullopt}}},
      {"report_returned_message.eml",
       "frank@contoso.example,frank.mueller@mail.contoso.example failed 5.1.10; "
       "gus@contoso.example failed 5.2.2",
       {{"frank@contoso.example", BounceKind::Hard},
        {"frank.mueller@mail.contoso.example", BounceKind::Hard},
        {"gus@contoso.example", BounceKind::Soft},
        {"sales@example.com", std::nullopt}}},
      {"report_delayed.eml",
       "eve@evecorp.test,eve@evecorp.test delayed 4.4.1",
       {{"eve@evecorp.test", std::nullopt}}},
      {"report_plain.eml",
       "",
       {{"hal@halcorp.test", BounceKind::Hard}, {"al@halcorp.test", std::nullopt}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    const std::string text = report_text(c.fixture);
    // The plain report has no status fields, so its line is empty, yet hal still gets a Hard
    // verdict below: without fields the text itself has to be searched.
    EXPECT_EQ(recipients_line(text), c.recipients);
    for (const auto& [address, kind] : c.verdicts) {
      SCOPED_TRACE(address);
      EXPECT_EQ(report_bounce(text, address), kind);
    }
  }
  // The user reads the status fields below the human part, which keeps its own language.
  const std::string exchange = report_text("report_returned_message.eml");
  // The two escapes are the UTF-8 bytes of "ä". The second one ends before "nger" because n is not
  // a hexadecimal digit.
  EXPECT_TRUE(exchange.starts_with("Ihre Nachricht hat einige oder alle Empf\xC3\xA4nger"));
  // A blank line must part the human text from the status fields, since the fields are read as
  // blocks separated by blank lines.
  EXPECT_NE(exchange.find("\n\nReporting-MTA: dns;EX01.contoso.example"), std::string::npos);
  EXPECT_EQ(exchange.find("Dear Frank"), std::string::npos);  // the returned message stays out
}

// Covers the field syntax apart from any fixture: several recipient blocks, LF and CRLF line ends,
// trailing comments in parentheses, and fields that are absent.
TEST(BounceDetection, StatusFieldsOfDelaysAndOddWritings) {
  // Comments after a value are dropped, so "relayed (to a non-DSN MTA)" becomes "relayed" and
  // "4.2.2 (over quota)" becomes "4.2.2". In the last text "Final-Recipient" stands inside a
  // sentence, so the Action that follows belongs to no recipient.
  const std::pair<const char*, const char*> cases[] = {
      // A delay ending in failure, a delivery, a relay, no action with a 5.x.x or 4.x.x status,
      // a recipient the fields say nothing more about.
      {"Final-Recipient: rfc822; a@x.test\nAction: failed\nStatus: 4.4.7\n\n"
       "Final-Recipient: rfc822; b@x.test\nAction: delivered\nStatus: 2.0.0\n\n"
       "Final-Recipient: rfc822; c@x.test\nAction: relayed (to a non-DSN MTA)\nStatus: 2.0.0\n\n"
       "Final-Recipient: rfc822; d@x.test\nStatus: 5.0.0\n\n"
       "Final-Recipient: rfc822; e@x.test\r\nStatus: 4.2.2 (over quota)\r\n\r\n"
       "Final-Recipient: f@x.test",
       "a@x.test failed 4.4.7; b@x.test delivered 2.0.0; c@x.test relayed 2.0.0; "
       "d@x.test  5.0.0; e@x.test  4.2.2; f@x.test  "},
      // The type is optional and may be another; brackets and case go.
      {"Original-Recipient: utf-8; <A@X.test>\nFINAL-RECIPIENT: rfc822;a@x.test\n"
       "action: FAILED\nstatus: 5.1.1",
       "a@x.test,a@x.test failed 5.1.1"},
      // Field lines inside a sentence or without a recipient are no recipient.
      {"See Final-Recipient: a@x.test\n\nReporting-MTA: dns; mx\nAction: failed", ""},
  };
  for (auto [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(recipients_line(text), want);
  }
  // Each recipient classified by its own fields; the human part words the reason of a report
  // on one recipient.
  const std::tuple<std::string, const char*, std::optional<BounceKind>> verdicts[] = {
      {cases[0].first, "a@x.test", BounceKind::Unknown},  // "4.4.7" is no phrase
      {cases[0].first, "b@x.test", std::nullopt},
      {cases[0].first, "c@x.test", std::nullopt},
      {cases[0].first, "d@x.test", BounceKind::Unknown},
      {cases[0].first, "e@x.test", std::nullopt},
      {cases[0].first, "f@x.test", BounceKind::Unknown},
      {"User unknown.\n\nFinal-Recipient: rfc822; g@x.test\nStatus: 5.0.0", "g@x.test",
       BounceKind::Hard},
  };
  // The action outranks the status: a@ failed with 4.4.7 and counts as a bounce. Without an action
  // the status class decides, so 5.0.0 is a failure and 4.2.2 is not, and a recipient with
  // neither, like f@, still counts as failed. For g@ the words "User unknown" turn into Hard what
  // 5.0.0 alone leaves Unknown, as it does for d@.
  for (const auto& [text, address, kind] : verdicts) {
    SCOPED_TRACE(address);
    EXPECT_EQ(report_bounce(text, address), kind);
  }
}

// The stored reports: a newer delay is passed over for an older failure, read from the store
// and from the reports read once for a pass alike.
TEST(BounceDetection, StoredReportsGoByTheirStatusFields) {
  MailStore store;
  store.add_account();
  // Makes a delay report about dana out of the one about eve, so that the same address has both a
  // failure and a newer delay.
  auto delay_for_dana = report_text("report_delayed.eml");
  // 11 is the length of "eve@evecorp". Searching again from the same position still ends, because
  // the replacement does not contain the text being looked for.
  for (auto at = delay_for_dana.find("eve@evecorp"); at != std::string::npos;
       at = delay_for_dana.find("eve@evecorp", at))
    delay_for_dana.replace(at, 11, "dana@danacorp");
  // The id is kept to check below that the lookup returns this message and not the newer delay.
  const auto failure = store.add({.subject = "Undelivered Mail Returned to Sender",
                                  .from_addr = "MAILER-DAEMON@mail.example.com",
                                  .body_text = report_text("report_postfix.eml"),
                                  .date_ts = 1000});
  store.add({.subject = "Delayed Mail (still being retried)",
             .from_addr = "MAILER-DAEMON@mail.example.com",
             .body_text = delay_for_dana,
             .date_ts = 2000});
  store.add({.subject = "Delayed Mail (still being retried)",
             .from_addr = "MAILER-DAEMON@mail.example.com",
             .body_text = report_text("report_delayed.eml"),
             .date_ts = 2000});
  store.add({.subject = "Unzustellbar: Intro 1 for Contoso",
             .from_addr = "postmaster@contoso.example",
             .body_text = report_text("report_returned_message.eml"),
             .date_ts = 3000});
  auto g = store.lock();
  auto& c = g.conn();
  // Loaded once from the same rows, so that every address below can be asked both ways.
  const auto reports = load_bounce_reports(c);
  // The failure for dana is dated 1000. From 0 it is found behind the delay at 2000; from 1001
  // only the delay is left, and that is no bounce.
  const std::tuple<const char*, std::int64_t, std::optional<BounceKind>> cases[] = {
      {"dana@danacorp.test", 0, BounceKind::Hard},  {"dana@danacorp.test", 1001, std::nullopt},
      {"eve@evecorp.test", 0, std::nullopt},        {"frank@contoso.example", 0, BounceKind::Hard},
      {"gus@contoso.example", 0, BounceKind::Soft},
  };
  for (auto [address, since, kind] : cases) {
    SCOPED_TRACE(address);
    EXPECT_EQ(bounce_check(c, address, since), kind);
    EXPECT_EQ(bounce_check_in(reports, address, since), kind);
  }
  // The dereference unwraps the outer result and leaves an optional id. For eve the lookup itself
  // succeeds and finds no message, because her only report is a delay.
  EXPECT_EQ(*find_bounce_message(c, "dana@danacorp.test", 0), failure);
  EXPECT_EQ(*find_bounce_message(c, "eve@evecorp.test", 0), std::nullopt);
}

// Two conditions must hold: the text announces a delay, and it shows no permanent failure.
// Temporary codes such as "451 4.3.0" fit a delay, and "5.0 days old" must not be taken for a
// 5.x.x status. Codes written "550 5.1.1", "550-5.1.1" or "Status: 5.2.2" each cancel the delay.
TEST(BounceDetection, PlainNoticesOfADelayOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"**  THIS IS A WARNING MESSAGE ONLY  **\n<kai@k.test>... Deferred: 451 4.3.0 timed out",
       true},
      {"# THIS IS A WARNING ONLY. #\nIt will be retried until it is 5.0 days old.", true},
      {"Delivery Status Notification (Delay) Gmail will retry for 47 more hours", true},
      {"Delivery delayed: Intro 1", true},
      {"Warning: message 1abc delayed 24 hours. A message that you sent has not yet been "
       "delivered to one or more of its recipients",
       true},
      // A permanent failure beside the delay is a failure.
      {"will be retried for b@x.test; a@x.test: 550 5.1.1 user unknown", false},
      {"will be retried; a@x.test: 550-5.1.1 no such user", false},
      {"will be retried; Status: 5.2.2", false},
      // No delay announced.
      {"Undelivered Mail Returned to Sender: 550 5.1.1", false},
      {"failure notice: no mailbox here by that name", false},
      {"", false},
  };
  for (auto [text, delay] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(announces_delay_only(text), delay);
  }
}

// Reports from the store as servers send them. One in the standard form counts whoever sent
// it (Exchange writes from a "MicrosoftExchange…@" address); a notice of a delay stops
// nothing, in plain text or in the standard form; a plain failure still counts.
TEST(BounceDetection, ReportsKnownByTheirFormDelaysStopNothing) {
  const std::string exchange = "MicrosoftExchange329e71ec88ae4615bbc36ab6ce41109e@contoso.com";
  // One stored report with its sender and the verdict for its recipient. The fixture name is also
  // stored as the subject, so the report's real subject plays no part.
  struct Case {
    const char* fixture;
    std::string from;
    bool form;  // listed as a multipart/report with a delivery-status part
    const char* address;
    std::optional<BounceKind> kind;
  };
  // The Exchange sender is no mailer-daemon or postmaster, so those two rows are recognised by
  // their form alone. The sendmail and plain rows have form set to false and rely on the sender.
  const Case cases[] = {
      {"report_exchange_ndr.eml", exchange, true, "ivan@fabrikam.test", BounceKind::Hard},
      {"report_exchange_delay.eml", exchange, true, "jana@northwind.test", std::nullopt},
      {"report_sendmail_warning.eml", "MAILER-DAEMON@mail.example.org", false, "kai@kaicorp.test",
       std::nullopt},
      {"report_gmail_failure.eml", "mailer-daemon@googlemail.com", true, "lena@lenacorp.test",
       BounceKind::Hard},
      {"report_plain.eml", "MAILER-DAEMON@mx.example.net", false, "hal@halcorp.test",
       BounceKind::Hard},
  };
  MailStore store;
  store.add_account();
  // The reports read once before: those stored since are read on top of them.
  {
    auto g = store.lock();
    // Loading from the empty store first means that a list remembered from this call must not hide
    // the reports added afterwards. The guard ends with this block, before more rows are stored.
    EXPECT_TRUE(load_bounce_reports(g.conn()).empty());
  }
  // Each row takes the next value, so no two reports share a date.
  std::int64_t date = 1000;
  for (const auto& c : cases)
    store.add({.subject = c.fixture,
               .from_addr = c.from,
               .body_text = report_text(c.fixture),
               .date_ts = date++,
               .delivery_report = c.form});
  // A Postfix delay whose body is not fetched yet: its subject and snippet alone.
  store.add({.subject = "Delayed Mail (still being retried)",
             .from_addr = "MAILER-DAEMON@mail.example.com",
             .snippet = "THIS IS A WARNING ONLY. <eve@evecorp.test>: connect to "
                        "mx.evecorp.test: Connection timed out",
             .date_ts = date++});
  auto g = store.lock();
  auto& c = g.conn();
  const auto reports = load_bounce_reports(c);
  // The five fixtures and the unfetched Postfix delay make six. Delays are thus part of the loaded
  // list and are passed over only when a verdict is asked for.
  EXPECT_EQ(reports.size(), std::size(cases) + 1);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.fixture);
    EXPECT_EQ(bounce_check(c, k.address, 0), k.kind);
    EXPECT_EQ(bounce_check_in(reports, k.address, 0), k.kind);
  }
  // With no body stored, the warning in the subject and snippet must be enough to see a delay;
  // otherwise "Connection timed out" beside the address could pass for a failure.
  EXPECT_EQ(bounce_check(c, "eve@evecorp.test", 0), std::nullopt);
  EXPECT_EQ(bounce_check_in(reports, "eve@evecorp.test", 0), std::nullopt);
}

TEST(ReplyDetection, SubjectsAndPrefixes) {
  // Prefixes are removed one after another, whatever their case and with or without a space before
  // the colon: "RE:", "Fwd:" and "re :" all go. What is left is trimmed and put in lower case.
  EXPECT_EQ(strip_reply_prefixes("  RE: Fwd:  re : Price list "), "price list");
  EXPECT_EQ(strip_reply_prefixes("Réf: Devis"), "devis");
  // Without a colon "Re" is just the start of a word, so the subject is only put in lower case.
  EXPECT_EQ(strip_reply_prefixes("Reply later"), "reply later");
  // The subjects tested here are already in lower case, the form strip_reply_prefixes returns.
  EXPECT_TRUE(is_auto_reply_subject("out of office: back monday"));
  EXPECT_TRUE(is_auto_reply_subject("réponse automatique"));
  EXPECT_FALSE(is_auto_reply_subject("offer"));
}

// One lead with sent touches; each case adds inbox and sent mail and expects a verdict.
struct ReplyCase {
  const char* name;
  std::string lead;                 // the lead's address
  std::vector<test::MailRow> mail;  // added before the test
  bool touch_sent = true;           // the first touch is "sent" at kSent
  std::string touch_subject = "Pricing for your stores";
  // Comes after the two fields with defaults, so the rows, which are filled by position, have to
  // write those out as well to reach it.
  bool replied;
};

// The time the touch was sent. The mail dates in the table are offsets from it, which lets the
// 120-second limit be read straight from a row.
constexpr std::int64_t kSent = 1'700'000'000;
constexpr std::string_view kTouchId = "<touch-1@us.test>";

// Mail from the lead's own address counts even if no touch was sent, unless it looks automatic. A
// colleague at the same domain counts only through a sent touch, by its subject or its thread, and
// not at a personal mail domain, where a shared domain says nothing about a shared company.
TEST(ReplyDetection, ReplyTable) {
  // Mail less than 120 seconds after a touch, or after other sent mail to the domain, is taken as
  // automatic: in the row with mail at +1119 the touch is long past, but the message to bob at
  // +1000 is 119 seconds earlier. A touch subject needs 8 bytes to be matched, so "Pricing" fails
  // and "Pricing!" passes. It may be followed by more text, as the question mark in "PRICING for
  // your stores?" shows.
  const std::vector<ReplyCase> cases = {
      {"exact address, no touch sent",
       "ann@acme.com",
       {{.from_addr = "Ann@Acme.com", .date_ts = kSent - 5000}},
       false,
       "x",
       true},
      {"exact address 119 s after the touch",
       "ann@acme.com",
       {{.from_addr = "ann@acme.com", .date_ts = kSent + 119}},
       true,
       "Pricing for your stores",
       false},
      {"exact address 120 s after the touch",
       "ann@acme.com",
       {{.from_addr = "ann@acme.com", .date_ts = kSent + 120}},
       true,
       "Pricing for your stores",
       true},
      {"119 s after other mail to the domain",
       "ann@acme.com",
       {{.folder = "SENT", .to_addrs = "Bob <bob@ACME.com>.", .date_ts = kSent + 1000},
        {.from_addr = "ann@acme.com", .date_ts = kSent + 1119}},
       true,
       "Pricing for your stores",
       false},
      {"120 s after other mail to the domain",
       "ann@acme.com",
       {{.folder = "SENT", .to_addrs = "bob@acme.com", .date_ts = kSent + 1000},
        {.from_addr = "ann@acme.com", .date_ts = kSent + 1120}},
       true,
       "Pricing for your stores",
       true},
      {"out of office",
       "ann@acme.com",
       {{.subject = "Out of Office: back soon",
         .from_addr = "ann@acme.com",
         .date_ts = kSent + 9000}},
       true,
       "Pricing for your stores",
       false},
      {"colleague, stacked prefixes, other case",
       "ann@acme.com",
       {{.subject = "RE: Fwd: PRICING for your stores?",
         .from_addr = "boss@acme.com",
         .date_ts = kSent + 9000}},
       true,
       "Pricing for your stores",
       true},
      {"colleague, unrelated subject",
       "ann@acme.com",
       {{.subject = "Re: Lunch", .from_addr = "boss@acme.com", .date_ts = kSent + 9000}},
       true,
       "Pricing for your stores",
       false},
      {"colleague, touch not sent",
       "ann@acme.com",
       {{.subject = "Re: Pricing for your stores",
         .from_addr = "boss@acme.com",
         .date_ts = kSent + 9000}},
       false,
       "Pricing for your stores",
       false},
      {"colleague at a personal domain",
       "ann@gmail.com",
       {{.subject = "Re: Pricing for your stores",
         .from_addr = "other@gmail.com",
         .date_ts = kSent + 9000}},
       true,
       "Pricing for your stores",
       false},
      {"7-byte touch subject",
       "ann@acme.com",
       {{.subject = "Re: Pricing", .from_addr = "boss@acme.com", .date_ts = kSent + 9000}},
       true,
       "Pricing",
       false},
      {"a report in the standard form from the company's server, under the touch's subject",
       "ann@acme.com",
       {{.subject = "Unzustellbar: Pricing for your stores",
         .from_addr = "MicrosoftExchange329e71ec88ae4615bbc36ab6ce41109e@acme.com",
         .date_ts = kSent + 9000,
         .delivery_report = true}},
       true,
       "Pricing for your stores",
       false},
      {"a plain report from the company's postmaster",
       "ann@acme.com",
       {{.subject = "Non remis : Pricing for your stores",
         .from_addr = "postmaster@acme.com",
         .date_ts = kSent + 9000}},
       true,
       "Pricing for your stores",
       false},
      {"8-byte touch subject",
       "ann@acme.com",
       {{.subject = "Re: Pricing!", .from_addr = "boss@acme.com", .date_ts = kSent + 9000}},
       true,
       "Pricing!",
       true},
      // A colleague who answers in the thread under a subject of their own.
      {"colleague in the thread the touch began",
       "ann@acme.com",
       {{.subject = "Samples",
         .from_addr = "boss@acme.com",
         .date_ts = kSent + 9000,
         .thread_root = std::string(kTouchId)}},
       true,
       "Pricing for your stores",
       true},
      {"colleague in a thread whose first id begins alike",
       "ann@acme.com",
       {{.subject = "Samples",
         .from_addr = "boss@acme.com",
         .date_ts = kSent + 9000,
         .thread_root = "<touch-1@us.test.fw>"}},
       true,
       "Pricing for your stores",
       false},
      {"colleague in the thread of a touch that was never sent",
       "ann@acme.com",
       {{.subject = "Samples",
         .from_addr = "boss@acme.com",
         .date_ts = kSent + 9000,
         .thread_root = std::string(kTouchId)}},
       false,
       "Pricing for your stores",
       false},
      {"colleague's automatic answer in the touch's thread",
       "ann@acme.com",
       {{.subject = "Samples",
         .from_addr = "boss@acme.com",
         .date_ts = kSent + 60,
         .thread_root = std::string(kTouchId)}},
       true,
       "Pricing for your stores",
       false},
      {"someone at a personal domain in the touch's thread",
       "ann@gmail.com",
       {{.subject = "Samples",
         .from_addr = "other@gmail.com",
         .date_ts = kSent + 9000,
         .thread_root = std::string(kTouchId)}},
       true,
       "Pricing for your stores",
       false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // A new store for each row, so that mail and touches from one case cannot decide the next, and
    // lead id 1 can be used again.
    MailStore store;
    store.add_account();
    store.exec("INSERT INTO leads (id, email) VALUES (1, ?1)", {tc.lead});
    store.exec("INSERT INTO sequences (id, lead_id, pathway) VALUES (1, 1, 'p')");
    // An unsent touch has neither a time nor a message id, so a thread root equal to kTouchId
    // finds nothing to match in that case.
    store.exec(
        "INSERT INTO sequence_touches (sequence_id, step, day_offset, subject, body, "
        "status, sent_at, message_id) VALUES (1, 1, 0, ?1, 'b', ?2, ?3, ?4)",
        {tc.touch_subject, tc.touch_sent ? "sent" : "scheduled",
         tc.touch_sent ? sql::Value(kSent) : sql::Value(nullptr),
         tc.touch_sent ? sql::Value(std::string(kTouchId)) : sql::Value(nullptr)});
    for (const auto& m : tc.mail) store.add(m);
    auto g = store.lock();
    // The maps are loaded after the row's mail is stored, since the verdict is read from them and
    // not from the connection.
    const auto maps = load_correspondence_maps(g.conn());
    EXPECT_EQ(lead_reply_by_subject(maps, 1, tc.lead), tc.replied);
  }
}

// One sweep over three leads: ann has written and is open, bob has written but is already marked,
// cy has not written. Only ann's rows may change.
TEST(ReplyDetection, SweepMarksOnlyOpenLeads) {
  MailStore store;
  store.add_account();
  store.exec(
      "INSERT INTO leads (id, email, status, replied_at) VALUES (1, 'ann@acme.com', "
      "'in_sequence', NULL), (2, 'bob@acme.com', 'replied', 77), (3, 'cy@acme.com', "
      "'new', NULL)");
  // Ann has a draft, a paused and a done sequence, so the test shows which states a reply closes.
  // Bob's is left active on purpose, to show that the sweep does not touch the sequences of a lead
  // already marked.
  store.exec(
      "INSERT INTO sequences (id, lead_id, pathway, status) VALUES (1, 1, 'p', 'draft'), "
      "(2, 1, 'p', 'paused'), (3, 1, 'p', 'done'), (4, 2, 'p', 'active')");
  // The touches get their ids in this order, and the expected list below follows it: pending and
  // failed become stopped, sent is kept as history, and bob's scheduled one stays.
  store.exec(
      "INSERT INTO sequence_touches (sequence_id, step, day_offset, subject, body, status) "
      "VALUES (1, 1, 0, 's', 'b', 'pending'), (2, 1, 0, 's', 'b', 'sent'), (2, 2, 0, 's', "
      "'b', 'failed'), (4, 1, 0, 's', 'b', 'scheduled')");
  store.add({.from_addr = "ann@acme.com", .date_ts = 10});
  store.add({.from_addr = "bob@acme.com", .date_ts = 10});
  auto g = store.lock();
  auto& c = g.conn();
  // The second argument is stored as replied_at, so the lead gets 5000 and not the mail's date of
  // 10. The return value counts the leads newly marked.
  EXPECT_EQ(detect_lead_replies(c, 5000), 1u);
  // COALESCE keeps cy in the list: joining a NULL gives NULL, which group_concat leaves out. The
  // inner ORDER BY feeds the rows in id order, so the text can be compared as a whole.
  EXPECT_EQ(
      *c.query_scalar<std::string>("SELECT group_concat(status || '/' || COALESCE(replied_at, "
                                   "'-'), ',') FROM (SELECT * FROM leads ORDER BY id)"),
      "replied/5000,replied/77,new/-");
  // Draft and paused become replied, while done stays done because that sequence had already
  // ended.
  EXPECT_EQ(*c.query_scalar<std::string>("SELECT group_concat(status, ',') FROM (SELECT status "
                                         "FROM sequences ORDER BY id)"),
            "replied,replied,done,active");
  EXPECT_EQ(*c.query_scalar<std::string>("SELECT group_concat(status, ',') FROM (SELECT status "
                                         "FROM sequence_touches ORDER BY id)"),
            "stopped,sent,stopped,scheduled");
  // The same mail is still in the inbox, but ann is now marked as replied, so a second sweep has
  // nothing to do.
  EXPECT_EQ(detect_lead_replies(c, 6000), 0u);
  // The guard is given up before the store is asked for its log lines.
  g.unlock();
  const auto lines = store.log_lines();
  // The line is compared whole, so a change to the wording of the log message has to be made here
  // too.
  EXPECT_NE(
      std::find(lines.begin(), lines.end(),
                "outreach: ann@acme.com has already replied — sequences stopped, lead marked"),
      lines.end());
}

}  // namespace
}  // namespace qd
