// The sent-mail sample: rows chosen and cut from the store, missing bodies fetched from a real
// Dovecot and kept as opening the message keeps them.
#include "assistant/sent_sample.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <set>

#include "ipc/command_harness.hpp"
#include "ipc/commands/ai.hpp"
#include "ipc/dispatcher.hpp"
#include "lib/text_trim.hpp"
#include "lib/unicode_text.hpp"
#include "support/dovecot.hpp"
#include "support/dovecot_account.hpp"
#include "support/mail_store.hpp"
#include "support/run_task.hpp"

namespace qd {
namespace {

// A fetch that must not happen, counting the attempts.
struct NoServer {
  // The counter is shared, so attempts made through any copy of the fetch function show up here.
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  FetchRawMessage fetch() const {
    // The lambda is a coroutine, and its capture n lives in the function object, not in the
    // coroutine's frame. The object returned by fetch() must therefore outlive the task it starts.
    return [n = calls](AccountRecord, std::string,
                       std::int64_t) -> rt::Task<Result<std::optional<std::string>>> {
      ++*n;
      // A failed fetch merely leaves its row out of the sample, so an unwanted attempt could pass
      // unnoticed in the answer; the count above reveals it.
      co_return AppError::imap("server is down");
    };
  }
};

// Runs the sample to its end and unwraps it. An error is reported as a test failure and gives an
// empty list, so a test that expects an error calls sent_sample itself.
std::vector<SentSample> sample(test::MailStore& s, const FetchRawMessage& fetch, std::int64_t limit,
                               bool random = false) {
  auto r = test::run_task(sent_sample(s.db(), fetch, limit, random));
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : app_error_display(r.error()));
  return r.ok() ? *r : std::vector<SentSample>{};
}

std::string repeat(const std::string& piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// Subjects s0 to s64 have rising dates, so s64 is the newest sent message. The inbox row is newer
// still and would come first if the folder were not checked.
TEST(SentSample, ClampsOrderAndOnlySentRows) {
  test::MailStore s;
  const auto acc = s.add_account();
  const std::string text = "A sentence long enough to be a sample of writing.";
  for (int i = 0; i < 65; ++i)
    s.add({.account_id = acc,
           .folder = "SENT",
           .subject = "s" + std::to_string(i),
           .body_text = text,
           .date_ts = 1700000000 + i});
  s.add({.account_id = acc,
         .folder = "INBOX",
         .subject = "inbox",
         .body_text = text,
         .date_ts = 1800000000});
  const auto undated =
      s.add({.account_id = acc, .folder = "SENT", .subject = "undated", .body_text = text});
  s.exec("UPDATE messages SET date_ts=NULL WHERE id=?1", {undated});
  NoServer none;

  // There are 66 sent rows, more than the 60 that a limit of 250 is reduced to.
  EXPECT_EQ(sample(s, none.fetch(), 250).size(), 60u);
  // Zero and negative limits are raised to 1 and do not give an empty sample.
  for (std::int64_t small : {0, -7, 1}) {
    const auto one = sample(s, none.fetch(), small);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].subject, "s64");  // the newest sent message
  }
  const auto all = sample(s, none.fetch(), 60);
  EXPECT_EQ(all[1].subject, "s63");
  // Counting down from s64 at index 0, index 59 is s5.
  EXPECT_EQ(all[59].subject, "s5");
  // Random order draws from the same rows; the undated one comes last when dates order.
  s.exec("DELETE FROM messages WHERE folder='SENT' AND subject NOT IN ('s1','s2','undated')");
  const auto dated = sample(s, none.fetch(), 10);
  ASSERT_EQ(dated.size(), 3u);
  EXPECT_EQ(dated[2].subject, "undated");
  // A set, as the random order differs from run to run. The limit of 10 exceeds the three rows
  // left, so all of them must be drawn.
  std::set<std::string> drawn;
  for (const auto& x : sample(s, none.fetch(), 10, true)) drawn.insert(x.subject);
  EXPECT_EQ(drawn, (std::set<std::string>{"s1", "s2", "undated"}));
  // Every row had a body in the store, so nothing was to be fetched.
  EXPECT_EQ(none.calls->load(), 0);
}

// A text needs more than 30 characters after trimming to be a sample, and at most 1,000 are kept.
// The euro sign takes 3 bytes, so counting bytes would let 30 of them, 90 bytes, pass.
TEST(SentSample, CutsInCharacters) {
  test::MailStore s;
  const auto acc = s.add_account();
  const std::string euro = "\xE2\x82\xAC";
  struct Case {
    std::string body;
    std::optional<std::string> sampled;  // none: left out
  };
  // The last case also fixes the order of the steps: trimming first leaves 1,000 euro signs, while
  // cutting first would spend one character on the leading blank and leave 999.
  const Case cases[] = {
      {"  " + repeat(euro, 30) + " \n", std::nullopt},
      {"\t" + repeat(euro, 31) + "\xC2\xA0", repeat(euro, 31)},  // no-break space trimmed too
      {repeat("a", 30), std::nullopt},
      {repeat("b", 31), repeat("b", 31)},
      {" " + repeat(euro, 2000), repeat(euro, 1000)},
  };
  // Each row is dated a second before the previous one, so the samples come back in the order of
  // the cases.
  std::int64_t t = 1700000000;
  for (const auto& c : cases)
    s.add({.account_id = acc,
           .folder = "SENT",
           .subject = "",
           .to_addrs = "x@example.com",
           .body_text = c.body,
           .date_ts = t--});
  NoServer none;
  const auto got = sample(s, none.fetch(), 60);
  std::vector<std::string> expected;
  for (const auto& c : cases)
    if (c.sampled) expected.push_back(*c.sampled);
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].body, expected[i]);
    EXPECT_EQ(got[i].to_addr, "x@example.com");
  }
  // Counted in code points; the same text is 3,000 bytes long.
  EXPECT_EQ(code_point_count(got.back().body), 1000u);
}

// Finds a local port where nothing listens: port 0 lets the system pick a free one, getsockname
// tells which, and closing the socket gives it up again. Connecting to it is then refused at once,
// with no wait for a timeout.
std::uint16_t closed_port() {
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(sock, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(sock);
  // The address holds the port in network byte order, while the account's imap_port column takes
  // the plain number.
  return ntohs(a.sin_port);
}

// Each header passed in must end with its own CRLF, because the CRLF added after them has to form
// the empty line that separates headers from body.
std::string eml(const std::string& headers, const std::string& body) {
  return "From: Me <me@example.test>\r\nDate: Mon, 6 May 2024 10:00:00 +0000\r\n" + headers +
         "\r\n" + body;
}

// The two bodies are optional so that a NULL, a body never stored, can be told from an empty one.
// For the recipients the query turns NULL into an empty string.
struct StoredRow {
  std::optional<std::string> text, html;
  std::string to, cc;
  int has_attach = 0;
};

StoredRow stored(test::MailStore& s, std::int64_t id) {
  auto g = s.lock();
  StoredRow out;
  // Each column is read with its own check, and a failed one leaves the lambda with that error.
  // The caller then gets a default row along with a failed expectation.
  auto r = g->query_row(
      "SELECT body_text, body_html, COALESCE(to_addrs,''), COALESCE(cc,''), has_attach FROM "
      "messages WHERE id=?1",
      {id}, [](const sql::Row& row) -> Result<StoredRow> {
        StoredRow x;
        QD_TRY_ASSIGN(x.text, row.get<std::optional<std::string>>(0));
        QD_TRY_ASSIGN(x.html, row.get<std::optional<std::string>>(1));
        QD_TRY_ASSIGN(x.to, row.get<std::string>(2));
        QD_TRY_ASSIGN(x.cc, row.get<std::string>(3));
        QD_TRY_ASSIGN(x.has_attach, row.get<int>(4));
        return x;
      });
  EXPECT_TRUE(r.ok());
  return r.ok() ? *r : out;
}

// Covers the whole way of a missing body: fetched by the row's UID, parsed, stored, and answered
// from the store the next time. The server numbers the mails in the order they are saved, so the
// rows below must name the UIDs 1 to 3 in that order.
TEST(SentSampleDovecot, FetchesMissingBodiesKeepsThemAndSkipsFailures) {
  QD_REQUIRE_DOVECOT(dv);
  test::MailStore s;
  auto u = dv->new_user();
  const std::string plain_text =
      "Hello Ann,\r\nthe samples ship on Friday; I will send the tracking number.\r\n";
  // UID 1: plain text with an attachment; UID 2: HTML only; UID 3: plain text.
  ASSERT_TRUE(
      dv->save(u, "Sent",
               eml("To: Ann <ann@example.test>\r\nCc: bob@example.test\r\nSubject: Samples\r\n"
                   "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n",
                   "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + plain_text +
                       "--b\r\nContent-Type: text/csv\r\nContent-Disposition: attachment; "
                       "filename=prices.csv\r\n\r\na,b\r\n--b--\r\n")));
  ASSERT_TRUE(dv->save(u, "Sent",
                       eml("To: carol@example.test\r\nSubject: Prices\r\nMIME-Version: 1.0\r\n"
                           "Content-Type: text/html; charset=utf-8\r\n",
                           "<html><body><p>Our new prices are <b>lower</b> than last year's "
                           "list.</p></body></html>\r\n")));
  ASSERT_TRUE(
      dv->save(u, "Sent", eml("To: dan@example.test\r\nSubject: Short\r\n", "Thanks, Dan!\r\n")));

  auto creds = make_memory_store();
  // The rows below name this account as id 1, the first in a new store.
  ASSERT_TRUE(test::add_dovecot_account(*s.db(), *creds, *dv, u));
  // As synchronisation leaves them: envelopes only. One has blanks for a body, one names a
  // message the server no longer has.
  const auto plain = s.add({.account_id = 1,
                            .folder = "SENT",
                            .uid = 1,
                            .subject = "Samples",
                            .to_addrs = "",
                            .date_ts = 1700000400});
  // A body of blanks counts as missing, so this one is fetched too.
  const auto html = s.add({.account_id = 1,
                           .folder = "SENT",
                           .uid = 2,
                           .subject = "Prices",
                           .to_addrs = "carol@example.test",
                           .body_text = " \r\n ",
                           .date_ts = 1700000300});
  const auto short_one = s.add({.account_id = 1,
                                .folder = "SENT",
                                .uid = 3,
                                .subject = "Short",
                                .to_addrs = "dan@example.test",
                                .date_ts = 1700000200});
  s.add({.account_id = 1, .folder = "SENT", .uid = 99, .subject = "Gone", .date_ts = 1700000100});

  const auto fetch = default_fetch_raw_message(creds, s.db());
  const auto first = sample(s, fetch, 10);
  // Four rows give two samples: \"Thanks, Dan!\" has only 12 characters, and UID 99 finds no
  // message. Neither is an error.
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].to_addr, "");  // as the row held it when read
  EXPECT_EQ(first[0].subject, "Samples");
  EXPECT_EQ(first[0].body.rfind("Hello Ann,", 0), 0u) << first[0].body;
  EXPECT_TRUE(first[0].body.ends_with("the tracking number.")) << first[0].body;
  EXPECT_EQ(first[1].to_addr, "carol@example.test");
  // The mail has HTML only, so the sample is its text with the tags removed.
  EXPECT_EQ(first[1].body, "Our new prices are lower than last year's list.");

  // Kept as opening the message keeps it: both bodies, recipients, the attachment flag.
  const StoredRow p = stored(s, plain);
  ASSERT_TRUE(p.text.has_value());
  // The sample was trimmed, the stored body need not be, so both are compared without the white
  // space around them.
  EXPECT_EQ(trim_unicode_white_space(*p.text), first[0].body);
  // A mail of plain text gets an HTML body as well.
  ASSERT_TRUE(p.html.has_value());
  EXPECT_NE(p.html->find("the samples ship on Friday"), std::string::npos);
  // The row had an empty recipient before; the fetched headers filled it in, after the sample had
  // taken its to_addr from the row.
  EXPECT_EQ(p.to, "Ann <ann@example.test>");
  EXPECT_EQ(p.cc, "bob@example.test");
  EXPECT_EQ(p.has_attach, 1);
  const StoredRow h = stored(s, html);
  ASSERT_TRUE(h.text.has_value());
  EXPECT_EQ(trim_unicode_white_space(*h.text), "Our new prices are lower than last year's list.");
  ASSERT_TRUE(h.html.has_value());
  EXPECT_NE(h.html->find("<b>lower</b>"), std::string::npos);
  // A short text is kept though it gives no sample.
  EXPECT_EQ(trim_unicode_white_space(stored(s, short_one).text.value_or("")), "Thanks, Dan!");

  // The server gone: the kept bodies answer alone, the same as before.
  s.exec("UPDATE accounts SET imap_port=?1", {static_cast<std::int64_t>(closed_port())});
  // The row with UID 99 has no kept body, and its failed fetch must not spoil the others.
  const auto again = sample(s, default_fetch_raw_message(creds, s.db()), 10);
  ASSERT_EQ(again.size(), first.size());
  for (std::size_t i = 0; i < again.size(); ++i) EXPECT_EQ(again[i].body, first[i].body);

  // A row whose account is gone fails the whole sample.
  s.exec("PRAGMA foreign_keys=OFF");
  // Its date makes it the newest, so the sample reaches it before the other rows.
  s.add({.account_id = 7, .folder = "SENT", .uid = 5, .date_ts = 1800000000});
  // Unlike a failed fetch, a missing account is not skipped: the error comes back and the samples
  // of the other rows are not returned.
  auto orphan = test::run_task(sent_sample(s.db(), fetch, 10, false));
  ASSERT_FALSE(orphan.ok());
  EXPECT_EQ(app_error_display(orphan.error()), "database error: Query returned no rows");
}

TEST(SentSampleCommand, ArgumentsAndAnswerShape) {
  test::MailStore s;
  const auto acc = s.add_account();
  // The body has 32 characters, just over the 30 that are too few.
  s.add({.account_id = acc,
         .folder = "SENT",
         .subject = "Hi",
         .to_addrs = "a@example.com",
         .body_text = "Thirty-one characters, at least."});
  App app;
  app.manage(s.db());
  NoServer none;
  // The command is bound with the failing fetch, which shows that a stored body is answered
  // without a server.
  ipc::Dispatcher d(app,
                    [&](ipc::BodyRegistry& r) { ipc::bind_ai_commands_with(r, {}, none.fetch()); });
  // random is left out here, so it is optional; limit is not, as the first error case shows.
  auto ok = test::await_command(d, "tolvin_sent_sample", {{"limit", 5}});
  ASSERT_TRUE(ok.ok) << ok.error;
  EXPECT_EQ(
      ok.value.dump(),
      R"([{"to_addr":"a@example.com","subject":"Hi","body":"Thirty-one characters, at least."}])");
  // With a single row the order cannot show, so this checks only that the flag is accepted.
  auto random = test::await_command(d, "tolvin_sent_sample", {{"limit", 5}, {"random", true}});
  ASSERT_TRUE(random.ok) << random.error;
  EXPECT_EQ(random.value.size(), 1u);
  // The error texts are compared whole. A fraction is refused and not rounded, and \"yes\" does
  // not count as true.
  for (const auto& [args, error] : std::vector<std::pair<nlohmann::json, std::string>>{
           {nlohmann::json::object(),
            "invalid args `limit` for command `tolvin_sent_sample`: command tolvin_sent_sample "
            "missing required key limit"},
           {{{"limit", 1.5}},
            "invalid args `limit` for command `tolvin_sent_sample`: invalid type: floating point "
            "`1.5`, expected i64"},
           {{{"limit", 1}, {"random", "yes"}},
            "invalid args `random` for command `tolvin_sent_sample`: invalid type: string "
            "\"yes\", expected a boolean"}}) {
    auto bad = test::await_command(d, "tolvin_sent_sample", args);
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.error, error);
  }
}

}  // namespace
}  // namespace qd
