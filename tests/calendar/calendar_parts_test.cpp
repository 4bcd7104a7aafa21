// Which parts of a received message are calendar data, in part order, and which of them the
// user sees as attachments: a table of message shapes, then the invitation commands through
// qd-invoke on a message in Dovecot.
#include "calendar/calendar_parts.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mail/mime/message_body.hpp"
#include "support/dovecot.hpp"
#include "support/dovecot_account.hpp"
#include "support/invoke_tool.hpp"
#include "support/secret_service.hpp"
#include "support/temp_dir.hpp"

namespace qd {
namespace {

std::string ics(const std::string& uid) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nUID:" + uid +
         "\r\nSUMMARY:Price talk\r\nDTSTART:20261221T100000Z\r\n"
         "ORGANIZER:mailto:anna@tiles.example\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

std::string message(const std::string& type, const std::string& body) {
  return "From: Anna <anna@tiles.example>\r\nTo: me@example.test\r\nSubject: Talk\r\n"
         "Message-ID: <talk@tiles.example>\r\nMIME-Version: 1.0\r\nContent-Type: " +
         type + "\r\n\r\n" + body;
}

std::string part(const std::string& headers, const std::string& body) {
  return "--b\r\n" + headers + "\r\n\r\n" + body + "\r\n";
}

std::string mixed(const std::string& parts) {
  return message("multipart/mixed; boundary=\"b\"", parts + "--b--\r\n");
}

struct PartsCase {
  const char* name;
  std::string raw;
  std::vector<std::string> calendar_uids;  // the calendar parts, by their UID, in order
  std::vector<std::string> listed;         // the attachments the user sees
  bool has_attach;                         // the flag the lists and the invitation scan read
};

// The UIDs of the calendar parts.
std::vector<std::string> uids_of(const std::vector<std::string>& parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) {
    const auto at = p.find("UID:");
    out.push_back(at == std::string::npos ? "?" : p.substr(at + 4, p.find('\r', at) - at - 4));
  }
  return out;
}

TEST(CalendarParts, EveryShapeOfInvitationInPartOrder) {
  const PartsCase cases[] = {
      {"Outlook's third alternative: the invitation, not a file",
       message("multipart/alternative; boundary=\"b\"",
               part("Content-Type: text/plain", "You are invited.") +
                   part("Content-Type: text/html", "<p>You are invited.</p>") +
                   part("Content-Type: text/calendar; method=REQUEST", ics("alt")) + "--b--\r\n"),
       {"alt"},
       {},
       true},
      {"a named plain-text part alone: the body, and the invitation",
       message("text/plain; name=invite.ics", ics("lone")),
       {"lone"},
       {},
       true},
      {"the named plain-text body before a calendar part",
       mixed(part("Content-Type: text/plain; name=\"A.ICS\"", ics("first")) +
             part("Content-Type: text/calendar", ics("second"))),
       {"first", "second"},
       {},
       true},
      {"a calendar part before the named plain-text body",
       mixed(part("Content-Type: text/calendar", ics("first")) +
             part("Content-Type: text/plain; name=b.ics", ics("second"))),
       {"first", "second"},
       {},
       true},
      {"a second named plain-text part is an attachment as before",
       mixed(part("Content-Type: text/plain", "See the file.") +
             part("Content-Type: text/plain; name=x.ics", ics("file"))),
       {"file"},
       {"x.ics"},
       true},
      {"a calendar part disposed as an attachment stays listed",
       mixed(part("Content-Type: text/plain", "See the file.") +
             part("Content-Type: text/calendar\r\nContent-Disposition: attachment", ics("att"))),
       {"att"},
       {"attachment-1"},
       true},
      {"a named plain-text body that is not calendar data",
       message("text/plain; name=notes.txt", "just notes"),
       {},
       {},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_mime_message(c.raw);
    ASSERT_TRUE(parsed.ok()) << parsed.error().text;
    EXPECT_EQ(uids_of(calendar_parts_of(*parsed)), c.calendar_uids);
    std::vector<std::string> listed;
    for (const auto& a : attachments_of(*parsed)) listed.push_back(a.filename);
    EXPECT_EQ(listed, c.listed);
    EXPECT_EQ(message_body_of(*parsed).has_attach, c.has_attach);
  }
}

// The named plain-text invitation through the program's own commands: it offers the reply
// buttons, and neither it nor Outlook's alternative shows as a file under the strip.
TEST(CalendarParts, NamedPlainTextInvitationThroughQdInvoke) {
  QD_REQUIRE_DOVECOT(dv);
  QD_REQUIRE_SECRET_SERVICE();
  test::TempDir dir;
  test::ScopedEnv appdata("APPDATA", dir.path().c_str());
  auto u = dv->new_user();
  ASSERT_TRUE(dv->save(u, "INBOX", message("text/plain; name=invite.ics", ics("lone"))));
  ASSERT_TRUE(dv->save(
      u, "INBOX",
      message("multipart/alternative; boundary=\"b\"",
              part("Content-Type: text/plain", "You are invited.") +
                  part("Content-Type: text/calendar; method=REQUEST", ics("alt")) + "--b--\r\n")));

  auto db = test::invoke_store_with_account(*dv, u);
  ASSERT_TRUE(db);
  using nlohmann::json;
  auto by_uid = [](int uid) { return json{{"accountId", 1}, {"folder", "INBOX"}, {"uid", uid}}; };
  auto a = test::invoke_tool(dir.path(),
                             {{{"id", 1}, {"cmd", "message_invite"}, {"args", by_uid(1)}},
                              {{"id", 2}, {"cmd", "message_attachments"}, {"args", by_uid(1)}},
                              {{"id", 3}, {"cmd", "message_invite"}, {"args", by_uid(2)}},
                              {{"id", 4}, {"cmd", "message_attachments"}, {"args", by_uid(2)}}});
  EXPECT_EQ(a[1]["ok"], (json{{"summary", "Price talk"}, {"organizer", "anna@tiles.example"}}))
      << a[1].dump();
  EXPECT_EQ(a[2]["ok"], json::array()) << a[2].dump();
  EXPECT_EQ(a[3]["ok"], (json{{"summary", "Price talk"}, {"organizer", "anna@tiles.example"}}))
      << a[3].dump();
  EXPECT_EQ(a[4]["ok"], json::array()) << a[4].dump();
}

}  // namespace
}  // namespace qd
