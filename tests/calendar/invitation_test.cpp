// What the invitation code reads from a calendar part, and the REPLY and mail it answers
// with: requests and the rest, organizers that cannot be answered, values that must not break
// a line or a header, and folding.
#include <gtest/gtest.h>

#include <algorithm>

#include "calendar/ics_reply.hpp"
#include "calendar/invitation.hpp"
#include "calendar/rsvp.hpp"
#include "lib/base64_strict.hpp"

namespace qd {
namespace {

std::string part(const std::string& lines) {
  return "BEGIN:VCALENDAR\r\n" + lines + "BEGIN:VEVENT\r\nUID:u\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

TEST(Invitation, WhichPartsAreRequests) {
  struct Case {
    const char* what;
    std::string text;
    std::optional<InviteInfo> want;
  };
  const Case cases[] = {
      {"request with CN and MAILTO",
       part("METHOD:REQUEST\r\nORGANIZER;CN=\"Berger, Anna\":MAILTO:Anna@Tiles.example\r\n"
            "SUMMARY:Price talk\\, tiles\r\n"),
       InviteInfo{"Price talk\\, tiles", "Anna@Tiles.example"}},
      {"method in small letters", part("method:request\r\nORGANIZER:mailto:a@b.example\r\n"),
       InviteInfo{"Invitation", "a@b.example"}},
      {"no METHOD counts as a request", part("ORGANIZER:mailto:a@b.example\r\n"),
       InviteInfo{"Invitation", "a@b.example"}},
      {"cancel", part("METHOD:CANCEL\r\nORGANIZER:mailto:a@b.example\r\n"), std::nullopt},
      {"reply", part("METHOD:REPLY\r\nORGANIZER:mailto:a@b.example\r\n"), std::nullopt},
      {"no organizer", part("METHOD:REQUEST\r\n"), std::nullopt},
      {"no VEVENT", "BEGIN:VCALENDAR\r\nORGANIZER:mailto:a@b.example\r\nEND:VCALENDAR\r\n",
       std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = invite_request_of({c.text});
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.what;
    if (got) {
      EXPECT_EQ(got->summary, c.want->summary) << c.what;
      EXPECT_EQ(got->organizer, c.want->organizer) << c.what;
    }
  }
  // The first qualifying part wins.
  const auto two = invite_request_of({part("METHOD:CANCEL\r\nORGANIZER:mailto:x@y.example\r\n"),
                                      part("ORGANIZER:mailto:second@y.example\r\n")});
  ASSERT_TRUE(two);
  EXPECT_EQ(two->organizer, "second@y.example");
  EXPECT_EQ(rec::write_record(*two).dump(),
            R"({"summary":"Invitation","organizer":"second@y.example"})");
}

// An organizer is answered only when it is one plain address.
TEST(Invitation, HostileOrganizers) {
  const char* refused[] = {
      "mailto:a@b.example, c@d.example",
      "mailto:a@b.example\rBcc: victim@c.example",
      "mailto:<a@b.example>",
      "mailto:\"Ann\" <a@b.example>",
      "mailto:a b@c.example",
      "mailto:a@b@c.example",
      "mailto:@b.example",
      "mailto:a@",
      "mailto:a@b..example",
      "mailto:.a@b.example",
      "mailto:a@-b.example;x",
      "CN=nobody",
      "mailto:",
  };
  for (const char* v : refused) {
    const std::string text = part(std::string("ORGANIZER:") + v + "\r\n");
    EXPECT_FALSE(invite_request_of({text})) << v;
    EXPECT_FALSE(invite_organizer(text)) << v;
  }
  for (const char* ok : {"a@b.example", "o'brien+sales@mail.b-c.example", "A.B@EX.COM"})
    EXPECT_TRUE(is_single_address(ok)) << ok;
}

TEST(IcsReply, FoldsAt75OctetsOnCharacterBoundaries) {
  EXPECT_EQ(fold_ics_line(std::string(75, 'a')), std::string(75, 'a'));
  EXPECT_EQ(fold_ics_line(std::string(76, 'a')), std::string(75, 'a') + "\r\n a");
  EXPECT_EQ(fold_ics_line(std::string(75 + 74 + 1, 'a')),
            std::string(75, 'a') + "\r\n " + std::string(74, 'a') + "\r\n a");
  // "ä" is two octets: one that would straddle the 75th octet moves to the next line whole.
  const std::string line = std::string(74, 'a') + "\xC3\xA4" + "b";
  EXPECT_EQ(fold_ics_line(line), std::string(74, 'a') + "\r\n \xC3\xA4" + "b");
  // A run of three-octet characters.
  std::string euros;
  for (int i = 0; i < 30; ++i) euros += "\xE2\x82\xAC";
  const std::string folded = fold_ics_line(euros);
  EXPECT_EQ(folded, euros.substr(0, 75) + "\r\n " + euros.substr(75));
}

TEST(IcsReply, StampAndControls) {
  EXPECT_EQ(ics_utc_stamp(1705311000), "20240115T093000Z");
  EXPECT_EQ(ics_utc_stamp(0), "19700101T000000Z");
  EXPECT_EQ(ics_utc_stamp(std::int64_t{1} << 60), "20200101T000000Z");
  EXPECT_EQ(without_controls("a\rb\nc\td\x7F"
                             "e\x01"),
            "abcde");
}

AccountRecord account() {
  AccountRecord a;
  a.id = 7;
  a.email = "me@example.com";
  return a;
}

std::string decoded_attachment(const SendInput& in) {
  const auto bytes =
      std::get<std::vector<std::uint8_t>>(decode_base64_strict(in.attachments.at(0).data_b64));
  return std::string(bytes.begin(), bytes.end());
}

TEST(Rsvp, DecisionsAndTheMail) {
  EXPECT_FALSE(rsvp_decision("Accept"));
  EXPECT_FALSE(rsvp_decision("maybe"));
  const auto tentative = rsvp_decision("tentative");
  ASSERT_TRUE(tentative);
  const std::string invite =
      "BEGIN:VCALENDAR\r\nMETHOD:CANCEL\r\nBEGIN:VEVENT\r\n"
      "ORGANIZER;CN=Ann:MAILTO:Ann@Tiles.example\r\nSUMMARY:Fair\\, day one\r\n"
      "DTSTART;TZID=Europe/Paris:20250312\r\n T100000\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  auto mail = rsvp_mail(invite, *tentative, account(), "   ", 1705311000);
  ASSERT_TRUE(mail.ok());
  EXPECT_EQ(mail->to, "Ann@Tiles.example");
  EXPECT_EQ(mail->subject, "Tentatively accepted: Fair\\, day one");
  EXPECT_EQ(mail->body, "me@example.com has responded \"tentative\" to \"Fair\\, day one\".");
  EXPECT_FALSE(mail->cc);
  EXPECT_FALSE(mail->bcc);
  EXPECT_FALSE(mail->html);
  EXPECT_FALSE(mail->in_reply_to);
  ASSERT_EQ(mail->attachments.size(), 1u);
  EXPECT_EQ(mail->attachments[0].filename, "invite.ics");
  EXPECT_EQ(mail->attachments[0].mime, "text/calendar; method=REPLY; charset=utf-8");
  // Without UID, SEQUENCE and DTEND: an empty UID, sequence 0, no end line.
  EXPECT_EQ(decoded_attachment(*mail),
            "BEGIN:VCALENDAR\r\nPRODID:-//DuriDeda//EN\r\nVERSION:2.0\r\nMETHOD:REPLY\r\n"
            "BEGIN:VEVENT\r\nUID:\r\nDTSTAMP:20240115T093000Z\r\n"
            "ORGANIZER:mailto:Ann@Tiles.example\r\n"
            "ATTENDEE;PARTSTAT=TENTATIVE:mailto:me@example.com\r\n"
            "SUMMARY:Fair\\, day one\r\nSEQUENCE:0\r\n"
            "DTSTART;TZID=Europe/Paris:20250312T100000\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
}

// Values copied from the invitation cannot add lines to the REPLY or headers to the mail.
TEST(Rsvp, CopiedValuesStayOnTheirLine) {
  const auto accept = rsvp_decision("accept");
  const std::string invite =
      "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nORGANIZER:mailto:a@b.example\r\n"
      "UID:x\rMETHOD:CANCEL\r\nSUMMARY:Hi\rBcc: victim@c.example\r\nSEQUENCE:1\x01\r\n"
      "DTEND:20250312T100000Z\rATTENDEE:mailto:v@c.example\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  auto mail = rsvp_mail(invite, *accept, account(), "Anna", 0);
  ASSERT_TRUE(mail.ok());
  EXPECT_EQ(mail->subject, "Accepted: HiBcc: victim@c.example");
  EXPECT_EQ(mail->body, "Anna has responded \"accepted\" to \"HiBcc: victim@c.example\".");
  const std::string reply = decoded_attachment(*mail);
  EXPECT_NE(reply.find("\r\nUID:xMETHOD:CANCEL\r\n"), std::string::npos) << reply;
  EXPECT_NE(reply.find("\r\nSEQUENCE:1\r\n"), std::string::npos) << reply;
  EXPECT_NE(reply.find("\r\nDTEND:20250312T100000ZATTENDEE:mailto:v@c.example\r\n"),
            std::string::npos)
      << reply;
  EXPECT_EQ(std::count(reply.begin(), reply.end(), '\r'), 14);

  const auto refused =
      rsvp_mail(part("ORGANIZER:mailto:a@b.example, c@d.example\r\n"), *accept, account(), "", 0);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(app_error_display(refused.error()), "this invite has no organizer to reply to");
}

}  // namespace
}  // namespace qd
