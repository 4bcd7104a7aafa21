// Sends against a real SMTP server (aiosmtpd) over STARTTLS and implicit TLS.
#include "mail/smtp/smtp_send.hpp"

#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>

#include "mail/account/mail_credentials.hpp"
#include "mail/mime/gmime_handle.hpp"
#include "mail/smtp/recipients.hpp"
#include "platform/credentials.hpp"
#include "support/eml_fixtures.hpp"
#include "support/mail_store.hpp"
#include "support/smtp_server.hpp"

namespace qd {
namespace {

// Everything one sending test needs around a server: the trusted CA, a store holding the login,
// and a list that collects the Sent copies. The hook made in deps() captures `this`, so a Sender
// has to outlive the copies still to be filed; a test whose sends succeed waits for them through
// sent_copies(n) before it ends.
struct Sender {
  explicit Sender(const test::SmtpServer& server)
      : ca("SSL_CERT_FILE", server.ca_file().c_str()),
        creds(make_memory_store()),
        tls_port(static_cast<std::uint16_t>(server.implicit_port())) {
    (void)keyring_set_password(*creds, "me@example.com", "secret pass");
  }
  // The port alone picks the kind of TLS: deps() lists just the server's implicit port, so passing
  // that one starts with TLS at once and passing starttls_port() upgrades the connection. The
  // secret_ref has to match the name the constructor stored the password under.
  AccountRecord account(int port) const {
    AccountRecord a;
    a.id = 1;
    a.name = "Me";
    a.email = "me@example.com";
    a.imap_host = "127.0.0.1";
    a.smtp_host = "127.0.0.1";
    a.smtp_port = static_cast<std::uint16_t>(port);
    a.secret_ref = "me@example.com";
    return a;
  }
  SmtpDeps deps() {
    SmtpDeps d;
    d.credentials = creds;
    d.implicit_tls_ports = {tls_port};
    // A fixed clock makes the Date header predictable, so the reading side can compare it with
    // 1700000000 exactly.
    d.mime.clock = Clock::fixed(1700000000);
    d.mime.random16 = [] {
      std::array<std::uint8_t, 16> b{};
      b.fill(0x5a);
      return b;
    };
    // Takes the place of the real filing, so no IMAP server is needed. It can run after the send
    // has returned, hence the lock and the notification; the bytes are copied out, so the list
    // does not depend on the shared buffer.
    d.sent_copy = [this](AccountRecord, std::shared_ptr<const std::string> bytes) {
      std::lock_guard lk(mu);
      copies.push_back(*bytes);
      copied.notify_all();
    };
    return d;
  }
  // Builds fresh deps for each call, so a test that changes a time limit or the clock has to call
  // smtp_send itself with its own SmtpDeps.
  Result<std::string> send(const AccountRecord& a, const SendInput& in) {
    return test::run_task(smtp_send(deps(), a, in));
  }
  // A snapshot that does not wait, for tests that expect no copy.
  std::vector<std::string> sent_copies() {
    std::lock_guard lk(mu);
    return copies;
  }
  // The copies once `n` have been filed (they are filed after the send returns); the time
  // limit only ends a hang.
  std::vector<std::string> sent_copies(std::size_t n) {
    std::unique_lock lk(mu);
    // The predicate is checked before sleeping, so copies that arrived earlier are not missed. On
    // a timeout the shorter list is returned, and the caller has to check its size.
    copied.wait_for(lk, std::chrono::seconds(60), [&] { return copies.size() >= n; });
    return copies;
  }

  test::ScopedEnv ca;
  std::shared_ptr<CredentialStore> creds;
  std::uint16_t tls_port;
  std::mutex mu;
  std::condition_variable copied;
  std::vector<std::string> copies;
};

SendInput message(std::string to) {
  SendInput in;
  in.account_id = 1;
  in.to = std::move(to);
  in.subject = "Hello";
  // The second line starts with a dot, which SMTP doubles on the wire and the receiver must undo.
  // The last line has no line ending of its own.
  in.body = "line one\n.line with a leading dot\nend";
  return in;
}

// A sent message as GMime reads it, for checks that owe nothing to our own builder.
struct ReadBack {
  std::vector<std::string> from, to, cc;  // "Name <addr>" or "<addr>"
  std::string subject, message_id, text;  // text without CRs
  std::int64_t date = 0;
  // Starts as true so that a message GMime cannot parse fails the check for a missing Bcc instead
  // of passing it by default.
  bool has_bcc = true;
};

// Turns a GMime list into comparable strings; a null list, as for an absent header, gives an empty
// vector. An address with no display name or an empty one becomes just "<addr>".
std::vector<std::string> mailboxes(InternetAddressList* list) {
  std::vector<std::string> out;
  for (int i = 0; list && i < internet_address_list_length(list); ++i) {
    auto* a = internet_address_list_get_address(list, i);
    // Groups have no address of their own and are skipped, and their members are not looked into.
    if (!INTERNET_ADDRESS_IS_MAILBOX(a)) continue;
    const char* name = internet_address_get_name(a);
    const std::string addr =
        std::string("<") + internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a)) + ">";
    out.push_back(name && *name ? std::string(name) + " " + addr : addr);
  }
  return out;
}

ReadBack read_back(const std::string& raw) {
  ensure_gmime();
  ReadBack r;
  GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(raw.data(), raw.size()));
  GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  GPtr<GMimeMessage> m(g_mime_parser_construct_message(parser.get(), nullptr));
  if (!m) return r;
  r.from = mailboxes(g_mime_message_get_from(m.get()));
  r.to = mailboxes(g_mime_message_get_to(m.get()));
  r.cc = mailboxes(g_mime_message_get_cc(m.get()));
  if (const char* v = g_mime_message_get_subject(m.get())) r.subject = v;
  if (const char* v = g_mime_message_get_message_id(m.get())) r.message_id = v;
  if (GDateTime* d = g_mime_message_get_date(m.get())) r.date = g_date_time_to_unix(d);
  r.has_bcc = g_mime_object_get_header(GMIME_OBJECT(m.get()), "Bcc") != nullptr;
  GMimeObject* body = g_mime_message_get_body(m.get());
  // Only a single text part is read; a multipart body would leave the text empty. message() sets
  // neither HTML nor attachments, so its mails are expected to arrive as one text part.
  if (body && GMIME_IS_TEXT_PART(body)) {
    if (char* t = g_mime_text_part_get_text(GMIME_TEXT_PART(body))) {
      for (const char* c = t; *c; ++c)
        if (*c != '\r') r.text += *c;
      g_free(t);
    }
  }
  return r;
}

std::string without_final_crlf(std::string s) {
  if (s.ends_with("\r\n")) s.resize(s.size() - 2);
  return s;
}

TEST(SmtpSend, TableOfSends) {
  test::SmtpServer server;
  Sender s(server);
  struct Row {
    const char* name;
    bool implicit_tls;
    std::string to;
    std::optional<std::string> cc, bcc;
    // Has to be written in sorted order, because the received recipients are sorted before the
    // comparison.
    std::vector<std::string> envelope;
    std::vector<std::string> to_read, cc_read;  // the To and Cc headers as GMime reads them
  };
  // The "sorted and once" row names five addresses but three people: a@ stands in To and Cc, z@ in
  // To and Bcc. The envelope must hold each once, while the headers keep the repetition. The last
  // row has an unquoted comma in a name, which must still be read as one mailbox.
  const std::vector<Row> rows = {
      {"starttls, no bcc",
       false,
       "Bob <bob@example.com>",
       "carol@example.com",
       std::nullopt,
       {"bob@example.com", "carol@example.com"},
       {"Bob <bob@example.com>"},
       {"<carol@example.com>"}},
      {"implicit, no bcc",
       true,
       "bob@example.com",
       std::nullopt,
       std::nullopt,
       {"bob@example.com"},
       {"<bob@example.com>"},
       {}},
      {"blank bcc is no bcc",
       false,
       "\"Smith, John\" <j@example.com>",
       std::nullopt,
       "   ",
       {"j@example.com"},
       {"Smith, John <j@example.com>"},
       {}},
      {"bcc, sorted and once",
       true,
       "z@example.com, Dup <a@example.com>",
       "a@example.com",
       "hidden@example.com, z@example.com",
       {"a@example.com", "hidden@example.com", "z@example.com"},
       {"<z@example.com>", "Dup <a@example.com>"},
       {"<a@example.com>"}},
      {"bcc, comma in a name",
       false,
       "Smith, John <j@example.com>",
       std::nullopt,
       "h@example.com",
       {"h@example.com", "j@example.com"},
       {"Smith, John <j@example.com>"},
       {}},
  };
  std::size_t expected_spool = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SendInput in = message(r.to);
    in.cc = r.cc;
    in.bcc = r.bcc;
    const auto acc = s.account(r.implicit_tls ? server.implicit_port() : server.starttls_port());
    auto sent = s.send(acc, in);
    ASSERT_TRUE(sent.ok()) << sent.error().text << "\n" << server.log();
    ++expected_spool;
    // One server serves all the rows, so its spool grows by one per send and the last entry
    // belongs to this row.
    const auto spool = server.spool();
    ASSERT_EQ(spool.size(), expected_spool);
    const auto& got = spool.back();
    EXPECT_EQ(got.mail_from, "me@example.com");
    // The order of the RCPT commands is left out of the comparison, but a repeated recipient would
    // still make it fail.
    auto rcpts = got.rcpt_tos;
    std::sort(rcpts.begin(), rcpts.end());
    EXPECT_EQ(rcpts, r.envelope);
    EXPECT_EQ(got.data.find("Bcc"), std::string::npos);
    EXPECT_EQ(got.data.find("hidden@"), std::string::npos);
    // What arrived, read by GMime: the sender's headers, the dot-stuffing undone.
    const ReadBack read = read_back(got.data);
    EXPECT_EQ(read.from, std::vector<std::string>{"Me <me@example.com>"});
    EXPECT_EQ(read.to, r.to_read);
    EXPECT_EQ(read.cc, r.cc_read);
    EXPECT_FALSE(read.has_bcc);
    EXPECT_EQ(read.subject, "Hello");
    EXPECT_EQ(read.date, 1700000000);
    EXPECT_TRUE(read.message_id.ends_with("@example.com")) << read.message_id;
    // The sender is told the id it went out with (an outreach touch keeps it).
    EXPECT_EQ(*sent, "<" + read.message_id + ">");
    // The single dot shows the stuffing was undone; the final newline is the line ending that
    // precedes the end-of-data mark.
    EXPECT_EQ(read.text, "line one\n.line with a leading dot\nend\n");
  }
  // Each send filed its own bytes as the Sent copy, with the Bcc line the wire never carried.
  auto copies = s.sent_copies(rows.size());
  for (auto& copy : copies) {
    const auto bcc = copy.find("\r\nBcc: ");
    // Only a match before the first blank line is a header; the same text in a body stays. The
    // match begins at the previous line's CRLF, which is kept: with a match at 100 and the next
    // CRLF at 130, 30 characters go from 102 to 131, the Bcc line with its own ending.
    if (bcc != std::string::npos && bcc < copy.find("\r\n\r\n"))
      copy.erase(bcc + 2, copy.find("\r\n", bcc + 2) - bcc);
  }
  ASSERT_EQ(copies.size(), rows.size());
  const auto spool = server.spool();
  // Copies are filed after their sends return, so their order is not relied on; each is looked up
  // in the whole spool.
  for (std::size_t i = 0; i < copies.size(); ++i)
    EXPECT_NE(std::find_if(spool.begin(), spool.end(),
                           [&](const test::SpooledMail& m) {
                             return without_final_crlf(m.data) == without_final_crlf(copies[i]);
                           }),
              spool.end());
}

// One refused address must stop the mail for the accepted one too, whether it came from Bcc or Cc.
// The server's 550 has to reach the error text.
TEST(SmtpSend, RefusedRecipientSendsToNobody) {
  test::SmtpServerOptions o;
  o.refuse_rcpt = {"hidden@example.com"};
  test::SmtpServer server(o);
  Sender s(server);
  for (bool with_bcc : {true, false}) {
    SendInput in = message("bob@example.com");
    if (with_bcc)
      in.bcc = "hidden@example.com";
    else
      in.cc = "hidden@example.com";
    auto sent = s.send(s.account(server.starttls_port()), in);
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(app_error_display(sent.error()).rfind("smtp error: ", 0), 0u);
    EXPECT_NE(sent.error().text.find("550"), std::string::npos) << sent.error().text;
  }
  EXPECT_TRUE(server.spool().empty());
  EXPECT_TRUE(s.sent_copies().empty());
}

TEST(SmtpSend, Failures) {
  // A server that refuses the login, and one that offers no STARTTLS on the submission port.
  for (auto server_fault : {+[](test::SmtpServerOptions& o) { o.refuse_auth = true; },
                            +[](test::SmtpServerOptions& o) { o.no_starttls = true; }}) {
    test::SmtpServerOptions o;
    // The unary + turns each captureless lambda into a plain function pointer, giving the loop's
    // list a single element type.
    server_fault(o);
    test::SmtpServer server(o);
    Sender s(server);
    auto sent = s.send(s.account(server.starttls_port()), message("bob@example.com"));
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(app_error_display(sent.error()).rfind("smtp error: ", 0), 0u);
    EXPECT_TRUE(server.spool().empty());
  }
  {
    test::SmtpServer server;
    Sender s(server);
    (void)keyring_delete_password(*s.creds, "me@example.com");
    auto sent = s.send(s.account(server.starttls_port()), message("bob@example.com"));
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error().kind, ErrorKind::Keyring);
    // The password is still deleted here, yet the error is about the address: recipients are
    // checked before the keyring is read. To is checked before Bcc, so "nobody" is the one named.
    SendInput nobody = message("nobody");
    nobody.bcc = "also nobody";
    auto bare = s.send(s.account(server.starttls_port()), nobody);
    ASSERT_FALSE(bare.ok());
    EXPECT_EQ(app_error_display(bare.error()), "a recipient has no domain: nobody");
    // An empty group is valid syntax but yields no mailbox, which is a different error from a
    // malformed address.
    auto none = s.send(s.account(server.starttls_port()), message("undisclosed-recipients:;"));
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(app_error_display(none.error()), "smtp error: no valid recipients");
  }
  {
    test::SmtpServerOptions o;
    // The certificate is issued for a name other than the host dialled, so both the STARTTLS and
    // the implicit route must refuse it.
    o.cert_name = "other.example";
    test::SmtpServer server(o);
    Sender s(server);
    for (int port : {server.starttls_port(), server.implicit_port()}) {
      auto sent = s.send(s.account(port), message("bob@example.com"));
      ASSERT_FALSE(sent.ok());
      EXPECT_EQ(app_error_display(sent.error()).rfind("smtp error: ", 0), 0u);
    }
    EXPECT_TRUE(server.spool().empty());
  }
  {
    test::SmtpServer server;
    Sender s(server);
    SendInput in = message("bob@example.com");
    SmtpDeps d = s.deps();
    // This many seconds before 1970 falls in 1890, a year the date formatting has to reject before
    // anything is sent.
    d.mime.clock = Clock::fixed(-2500000000);
    auto sent = test::run_task(smtp_send(d, s.account(server.starttls_port()), in));
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(app_error_display(sent.error()).rfind("smtp error: date format: ", 0), 0u);
  }
}

TEST(SmtpSend, StallsEndAtTheLimits) {
  for (const char* stall : {"rcpt", "data"}) {
    SCOPED_TRACE(stall);
    test::SmtpServerOptions o;
    o.stall = stall;
    test::SmtpServer server(o);
    Sender s(server);
    SmtpDeps d = s.deps();
    // Both limits are cut to 1.5 seconds, so a stall at either stage ends quickly with an error,
    // whichever limit covers it.
    d.timeouts.reply = std::chrono::milliseconds(1500);
    d.timeouts.after_data = std::chrono::milliseconds(1500);
    auto sent =
        test::run_task(smtp_send(d, s.account(server.starttls_port()), message("bob@example.com")));
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(app_error_display(sent.error()).rfind("smtp error: ", 0), 0u);
  }
}

TEST(SentCopy, GmailAndGoogleHostsFileTheirOwn) {
  struct Row {
    const char* imap;
    const char* smtp;
    bool wanted;
  };
  // A Gmail or Google name in either host is enough to turn the copy off, and case does not
  // matter; empty hosts count as an ordinary server.
  const Row rows[] = {{"imap.gmail.com", "smtp.gmail.com", false},
                      {"mail.example.com", "smtp.GOOGLE.com", false},
                      {"IMAP.GMAIL.COM", "", false},
                      {"mail.example.com", "smtp.example.com", true},
                      {"", "", true}};
  for (const Row& r : rows) {
    AccountRecord a;
    a.imap_host = r.imap;
    a.smtp_host = r.smtp;
    EXPECT_EQ(sent_copy_wanted(a), r.wanted) << r.imap << " " << r.smtp;
  }
}

}  // namespace
}  // namespace qd
