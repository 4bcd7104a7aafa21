// Headers as the program reads them from Dovecot, through qd-invoke: a subject and a sender's
// name in encoded words split mid-character (the first word padded) arrive whole at
// synchronisation, and so do the recipients' and the attachment's names on opening; a body
// whose Content-Type lacks its subtype opens as plain text.
#include <gtest/gtest.h>

#include "support/dovecot.hpp"
#include "support/e2e.hpp"
#include "support/invoke_tool.hpp"
#include "support/secret_service.hpp"
#include "support/temp_dir.hpp"

namespace qd {
namespace {

using nlohmann::json;

// "Ερώτηση για τιμές χονδρικής", cut after "χονδ"; "Σοφία Παππά" cut inside "ί".
constexpr const char* kSubject =
    "\xCE\x95\xCF\x81\xCF\x8E\xCF\x84\xCE\xB7\xCF\x83\xCE\xB7 "
    "\xCE\xB3\xCE\xB9\xCE\xB1 \xCF\x84\xCE\xB9\xCE\xBC\xCE\xAD\xCF\x82 "
    "\xCF\x87\xCE\xBF\xCE\xBD\xCE\xB4\xCF\x81\xCE\xB9\xCE\xBA\xCE\xAE\xCF\x82";
constexpr const char* kName =
    "\xCE\xA3\xCE\xBF\xCF\x86\xCE\xAF\xCE\xB1 \xCE\xA0\xCE\xB1\xCF\x80\xCF\x80\xCE\xAC";

const char* kSplit =
    "From: =?UTF-8?Q?=CE=A3=CE=BF=CF=86=CE?= =?UTF-8?Q?=AF=CE=B1_=CE=A0=CE=B1=CF=80=CF=80=CE=AC?= "
    "<sofia@example.test>\r\n"
    "To: =?utf-8?B?SGVsbG8=?= =?utf-8?B?IFdvcmxk?= <me@example.test>\r\n"
    "Subject: =?UTF-8?B?zpXPgc+Oz4TOt8+DzrcgzrPOuc6xIM+EzrnOvM6tz4Igz4fOv869zrQ=?=\r\n"
    " =?UTF-8?B?z4HOuc66zq7Pgg==?=\r\n"
    "Date: Mon, 14 Dec 2026 09:00:00 +0000\r\n"
    "Message-ID: <split@example.test>\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"B\"\r\n"
    "\r\n"
    "--B\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "\r\n"
    "Prices attached.\r\n"
    "--B\r\n"
    "Content-Type: application/pdf\r\n"
    "Content-Disposition: attachment;\r\n"
    " filename=\"=?utf-8?B?cHJpY2Vz?= =?utf-8?B?LTIwMjYucGRm?=\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "JVBERi0=\r\n"
    "--B--\r\n";

const char* kUntyped =
    "From: Bo <bo@example.test>\r\n"
    "To: me@example.test\r\n"
    "Subject: No subtype\r\n"
    "Date: Mon, 14 Dec 2026 08:00:00 +0000\r\n"
    "Message-ID: <untyped@example.test>\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: text\r\n"
    "\r\n"
    "Plain words all the same.\r\n";

TEST(EncodedHeadersDovecot, SyncAndOpenReadHeadersWhole) {
  QD_REQUIRE_DOVECOT(dv);
  QD_REQUIRE_SECRET_SERVICE();
  test::TempDir dir;
  test::ScopedEnv appdata("APPDATA", dir.path().c_str());
  auto u = dv->new_user();
  ASSERT_TRUE(dv->save(u, "INBOX", kSplit));
  ASSERT_TRUE(dv->save(u, "INBOX", kUntyped));

  // qd-invoke answers a synchronous command before an earlier asynchronous one ends: the
  // listing comes in a run of its own.
  auto a = test::invoke_tool(
      dir.path(),
      {test::add_account_request("Desk", u.address, u.password, dv->host(), dv->port()),
       {{"id", 2}, {"cmd", "sync_account"}, {"args", {{"accountId", 1}, {"folder", "INBOX"}}}}});
  auto listed = test::invoke_tool(
      dir.path(), {{{"id", 3},
                    {"cmd", "list_messages"},
                    {"args", {{"folder", "INBOX"}, {"accountId", 1}, {"limit", 10}}}}});
  a[3] = listed[3];
  ASSERT_TRUE(a[1].contains("ok")) << a[1].dump();
  ASSERT_EQ(a[2].value("ok", json()), 2) << a[2].dump();
  const json rows = a[3]["ok"];
  ASSERT_EQ(rows.size(), 2u) << a[3].dump();
  const json& split = rows[0];  // the newer one
  EXPECT_EQ(split["subject"], kSubject);
  EXPECT_EQ(split["name"], kName);
  EXPECT_EQ(rows[1]["subject"], "No subtype");

  auto b = test::invoke_tool(
      dir.path(), {{{"id", 1}, {"cmd", "get_message"}, {"args", {{"id", split["id"]}}}},
                   {{"id", 2}, {"cmd", "get_message"}, {"args", {{"id", rows[1]["id"]}}}},
                   {{"id", 3},
                    {"cmd", "message_attachments"},
                    {"args", {{"accountId", 1}, {"folder", "INBOX"}, {"uid", split["uid"]}}}}});
  ASSERT_TRUE(b[1].contains("ok")) << b[1].dump();
  EXPECT_EQ(b[1]["ok"]["to_addrs"], "Hello World <me@example.test>");
  EXPECT_EQ(b[1]["ok"]["has_attach"], true);
  ASSERT_TRUE(b[2].contains("ok")) << b[2].dump();
  EXPECT_EQ(b[2]["ok"]["body_text"], "Plain words all the same.\r\n") << b[2].dump();
  EXPECT_EQ(b[2]["ok"]["has_attach"], false);
  ASSERT_TRUE(b[3].contains("ok")) << b[3].dump();
  ASSERT_EQ(b[3]["ok"].size(), 1u) << b[3].dump();
  EXPECT_EQ(b[3]["ok"][0]["filename"], "prices-2026.pdf");
}

}  // namespace
}  // namespace qd
