// Opening a message through qd-invoke against Dovecot: the first open fetches and stores the
// body without marking it read; later opens are answered from the store alone.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "mail/content/message_content.hpp"
#include "support/dovecot.hpp"
#include "support/dovecot_account.hpp"
#include "support/invoke_tool.hpp"
#include "support/secret_service.hpp"
#include "support/temp_dir.hpp"

namespace qd {
namespace {

using nlohmann::json;

// A loopback port nothing listens on: the account's server, stopped.
std::uint16_t closed_port() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

const char* kMessage =
    "From: Ann <ann@example.test>\r\n"
    "To: Me <me@example.test>\r\n"
    "Cc: Bob Smith <bob@example.test>, carol@example.test\r\n"
    "Bcc: dan@example.test\r\n"
    "Subject: Plans\r\n"
    "Message-ID: <plans@example.test>\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "\r\n"
    "a < b\r\n"
    "c\r\n";

struct Row {
  std::optional<std::string> text, html;
  std::string to, cc, bcc;
};

Row read_row(Db& db, std::int64_t id) {
  auto g = db.lock();
  Row r;
  auto got = g->conn().query_row(
      "SELECT body_text, body_html, COALESCE(to_addrs,''), COALESCE(cc,''), COALESCE(bcc,'') FROM "
      "messages WHERE id=?1",
      {id}, [](const sql::Row& row) -> Result<Row> {
        Row x;
        QD_TRY_ASSIGN(x.text, row.get<std::optional<std::string>>(0));
        QD_TRY_ASSIGN(x.html, row.get<std::optional<std::string>>(1));
        QD_TRY_ASSIGN(x.to, row.get<std::string>(2));
        QD_TRY_ASSIGN(x.cc, row.get<std::string>(3));
        QD_TRY_ASSIGN(x.bcc, row.get<std::string>(4));
        return x;
      });
  EXPECT_TRUE(got.ok());
  return got.ok() ? *got : r;
}

TEST(GetMessageDovecot, FirstOpenStoresUnreadSecondNeedsNoServerVanishedWritesNothing) {
  QD_REQUIRE_DOVECOT(dv);
  QD_REQUIRE_SECRET_SERVICE();
  test::TempDir dir;
  test::ScopedEnv appdata("APPDATA", dir.path().c_str());
  auto u = dv->new_user();
  ASSERT_TRUE(dv->save(u, "INBOX", kMessage));  // UID 1

  auto db = test::invoke_store_with_account(*dv, u);
  ASSERT_TRUE(db);
  {
    auto g = db->lock();
    auto& c = g->conn();
    // The rows folder synchronisation leaves: envelope fields, no bodies.
    for (auto [id, uid] : {std::pair{1, 1}, std::pair{2, 99}})
      ASSERT_TRUE(c.execute("INSERT INTO messages (id, account_id, folder, uid, message_id, "
                            "subject, from_addr, to_addrs, date_ts, seen) VALUES (?1, 1, "
                            "'INBOX', ?2, '<plans@example.test>', 'Plans', 'ann@example.test', "
                            "'me@example.test', 1700000000, 0)",
                            {id, uid})
                      .ok());
  }

  auto first =
      test::invoke_tool(dir.path(), {{{"id", 1}, {"cmd", "get_message"}, {"args", {{"id", 1}}}},
                                     {{"id", 2}, {"cmd", "get_message"}, {"args", {{"id", 2}}}}});
  ASSERT_TRUE(first[1].contains("ok")) << first[1].dump();
  const json& m = first[1]["ok"];
  ASSERT_TRUE(m["body_text"].is_string()) << m.dump();
  ASSERT_TRUE(m["body_html"].is_string()) << m.dump();
  EXPECT_EQ(m["body_text"].get<std::string>().rfind("a < b", 0), 0u) << m.dump();
  EXPECT_EQ(m["body_html"].get<std::string>().rfind("<html><body>a &lt; b<br/>c", 0), 0u)
      << m.dump();
  EXPECT_EQ(m["to_addrs"], "Me <me@example.test>");
  EXPECT_EQ(m["cc"], "Bob Smith <bob@example.test>, carol@example.test");
  EXPECT_EQ(m["bcc"], "dan@example.test");
  EXPECT_EQ(m["seen"], false);
  const Row stored = read_row(*db, 1);
  EXPECT_EQ(stored.text, m["body_text"].get<std::string>());
  EXPECT_EQ(stored.html, m["body_html"].get<std::string>());
  EXPECT_EQ(stored.cc, m["cc"].get<std::string>());
  EXPECT_EQ(stored.bcc, "dan@example.test");
  // A peek: the server's copy is still unread.
  EXPECT_EQ(dv->fetch(u, "flags", "INBOX").find("\\Seen"), std::string::npos)
      << dv->fetch(u, "flags", "INBOX");

  // The vanished UID: an error naming the UID and the folder, and the row as synchronisation
  // left it.
  EXPECT_EQ(first[2]["err"], std::string(kGoneMark) + std::string(kMessageGone)) << first[2].dump();
  const Row untouched = read_row(*db, 2);
  EXPECT_FALSE(untouched.text);
  EXPECT_FALSE(untouched.html);
  EXPECT_EQ(untouched.to, "me@example.test");
  EXPECT_EQ(untouched.cc, "");

  // The server gone: the opened message still opens, the unopened one cannot.
  {
    auto g = db->lock();
    ASSERT_TRUE(
        g->conn().execute("UPDATE accounts SET imap_port=?1 WHERE id=1", {closed_port()}).ok());
  }
  auto second =
      test::invoke_tool(dir.path(), {{{"id", 1}, {"cmd", "get_message"}, {"args", {{"id", 1}}}},
                                     {{"id", 2}, {"cmd", "get_message"}, {"args", {{"id", 2}}}}});
  EXPECT_EQ(second[1]["ok"], m) << second[1].dump();
  ASSERT_TRUE(second[2].contains("err")) << second[2].dump();
  EXPECT_FALSE(read_row(*db, 2).text);
}

}  // namespace
}  // namespace qd
