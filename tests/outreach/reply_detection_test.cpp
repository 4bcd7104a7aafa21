#include "outreach/reply_detection.hpp"

#include <gtest/gtest.h>

#include "support/mail_store.hpp"

namespace qd {
namespace {

using test::MailStore;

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

TEST(BounceDetection, NewestReportSinceAboutTheAddress) {
  MailStore store;
  store.add_account();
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
  store.add({.subject = "not a report about ann@acme.com 550",
             .from_addr = "bob@acme.com",
             .date_ts = 4000});
  store.add({.folder = "Archive",
             .subject = "ann@acme.com 550",
             .from_addr = "mailer-daemon@mx.example",
             .date_ts = 4000});
  auto g = store.lock();
  auto& c = g.conn();
  EXPECT_EQ(bounce_check(c, "ann@acme.com", 1000), BounceKind::Soft);
  EXPECT_EQ(bounce_check(c, "ann@acme.com", 0), BounceKind::Soft);
  EXPECT_EQ(bounce_check(c, "ann@acme.com", 2001), std::nullopt);
  EXPECT_EQ(bounce_check(c, "joann@acme.com", 0), BounceKind::Hard);
  EXPECT_EQ(bounce_check(c, "", 0), std::nullopt);
  // The body, once fetched, is searched too; "_" is no wildcard.
  ASSERT_TRUE(c.execute("UPDATE messages SET body_text='Final-Recipient: a_b@acme.com; 5.1.1' "
                        "WHERE subject='Old'")
                  .ok());
  EXPECT_EQ(bounce_check(c, "a_b@acme.com", 0), BounceKind::Hard);
  EXPECT_EQ(bounce_check(c, "axb@acme.com", 0), std::nullopt);
}

TEST(ReplyDetection, SubjectsAndPrefixes) {
  EXPECT_EQ(strip_reply_prefixes("  RE: Fwd:  re : Price list "), "price list");
  EXPECT_EQ(strip_reply_prefixes("Réf: Devis"), "devis");
  EXPECT_EQ(strip_reply_prefixes("Reply later"), "reply later");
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
  bool replied;
};

constexpr std::int64_t kSent = 1'700'000'000;

TEST(ReplyDetection, ReplyTable) {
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
      {"8-byte touch subject",
       "ann@acme.com",
       {{.subject = "Re: Pricing!", .from_addr = "boss@acme.com", .date_ts = kSent + 9000}},
       true,
       "Pricing!",
       true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    MailStore store;
    store.add_account();
    store.exec("INSERT INTO leads (id, email) VALUES (1, ?1)", {tc.lead});
    store.exec("INSERT INTO sequences (id, lead_id, pathway) VALUES (1, 1, 'p')");
    store.exec(
        "INSERT INTO sequence_touches (sequence_id, step, day_offset, subject, body, "
        "status, sent_at) VALUES (1, 1, 0, ?1, 'b', ?2, ?3)",
        {tc.touch_subject, tc.touch_sent ? "sent" : "scheduled",
         tc.touch_sent ? sql::Value(kSent) : sql::Value(nullptr)});
    for (const auto& m : tc.mail) store.add(m);
    auto g = store.lock();
    const auto maps = load_correspondence_maps(g.conn());
    EXPECT_EQ(lead_reply_by_subject(maps, 1, tc.lead), tc.replied);
  }
}

TEST(ReplyDetection, SweepMarksOnlyOpenLeads) {
  MailStore store;
  store.add_account();
  store.exec(
      "INSERT INTO leads (id, email, status, replied_at) VALUES (1, 'ann@acme.com', "
      "'in_sequence', NULL), (2, 'bob@acme.com', 'replied', 77), (3, 'cy@acme.com', "
      "'new', NULL)");
  store.exec(
      "INSERT INTO sequences (id, lead_id, pathway, status) VALUES (1, 1, 'p', 'draft'), "
      "(2, 1, 'p', 'paused'), (3, 1, 'p', 'done'), (4, 2, 'p', 'active')");
  store.exec(
      "INSERT INTO sequence_touches (sequence_id, step, day_offset, subject, body, status) "
      "VALUES (1, 1, 0, 's', 'b', 'pending'), (2, 1, 0, 's', 'b', 'sent'), (2, 2, 0, 's', "
      "'b', 'failed'), (4, 1, 0, 's', 'b', 'scheduled')");
  store.add({.from_addr = "ann@acme.com", .date_ts = 10});
  store.add({.from_addr = "bob@acme.com", .date_ts = 10});
  auto g = store.lock();
  auto& c = g.conn();
  EXPECT_EQ(detect_lead_replies(c, 5000), 1u);
  EXPECT_EQ(
      *c.query_scalar<std::string>("SELECT group_concat(status || '/' || COALESCE(replied_at, "
                                   "'-'), ',') FROM (SELECT * FROM leads ORDER BY id)"),
      "replied/5000,replied/77,new/-");
  EXPECT_EQ(*c.query_scalar<std::string>("SELECT group_concat(status, ',') FROM (SELECT status "
                                         "FROM sequences ORDER BY id)"),
            "replied,replied,done,active");
  EXPECT_EQ(*c.query_scalar<std::string>("SELECT group_concat(status, ',') FROM (SELECT status "
                                         "FROM sequence_touches ORDER BY id)"),
            "stopped,sent,stopped,scheduled");
  EXPECT_EQ(detect_lead_replies(c, 6000), 0u);
  g.unlock();
  const auto lines = store.log_lines();
  EXPECT_NE(
      std::find(lines.begin(), lines.end(),
                "outreach: ann@acme.com has already replied — sequences stopped, lead marked"),
      lines.end());
}

}  // namespace
}  // namespace qd
