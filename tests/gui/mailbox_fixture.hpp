#pragma once
// A mailbox as users have them, for the flows that look at the mail screens: a few hundred
// messages with non-Latin names and subjects (in encoded words, some split mid-character),
// HTML newsletters with wide tables, attachments, read and unread.
#include <cstdio>
#include <string>
#include <vector>

#include "support/base64.hpp"
#include "support/dovecot.hpp"

namespace qd::test {

struct Sender {
  const char* name;  // UTF-8
  const char* address;
};

inline const std::vector<Sender>& fixture_senders() {
  static const std::vector<Sender> k = {
      {"\xCE\xA3\xCE\xBF\xCF\x86\xCE\xAF\xCE\xB1 \xCE\xA0\xCE\xB1\xCF\x80\xCF\x80\xCE\xAC",
       "sofia@example.gr"},
      {"\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD \xD0\x9F\xD0\xB5\xD1\x82\xD1\x80\xD0\xBE\xD0\xB2",
       "ivan@example.ru"},
      {"\xE7\x8E\x8B\xE5\xB0\x8F\xE6\x98\x8E", "wang@example.cn"},
      {"J\xC3\xB6rg M\xC3\xBCller", "joerg@example.de"},
      {"Ann Berg", "ann@example.com"},
      {"Weekly Digest", "news@digest.example"},
  };
  return k;
}

inline const std::vector<std::string>& fixture_subjects() {
  static const std::vector<std::string> k = {
      "\xCE\x95\xCF\x81\xCF\x8E\xCF\x84\xCE\xB7\xCF\x83\xCE\xB7 \xCE\xB3\xCE\xB9\xCE\xB1 "
      "\xCF\x84\xCE\xB9\xCE\xBC\xCE\xAD\xCF\x82 "
      "\xCF\x87\xCE\xBF\xCE\xBD\xCE\xB4\xCF\x81\xCE\xB9\xCE\xBA\xCE\xAE\xCF\x82",
      "\xD0\x97\xD0\xB0\xD0\xBA\xD0\xB0\xD0\xB7 \xE2\x84\x96 4711 \xD0\xBF\xD0\xBE\xD0\xB4\xD1\x82"
      "\xD0\xB2\xD0\xB5\xD1\x80\xD0\xB6\xD0\xB4\xD1\x91\xD0\xBD",
      "\xE6\x8A\xA5\xE4\xBB\xB7\xE5\x8D\x95 \xE2\x80\x94 2026",
      "Gr\xC3\xBC\xC3\x9F"
      "e aus M\xC3\xBCnchen",
      "Invoice 2026-118 for pallets",
      "Your weekly roundup",
  };
  return k;
}

// RFC 2047 B words of at most `chunk` bytes each, cut wherever the bytes fall.
inline std::string encoded_words(const std::string& text, std::size_t chunk = 17) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += chunk) {
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + b64_of(text.substr(i, chunk)) + "?=";
  }
  return out;
}

// Message `i` of the mailbox: the kind turns with i (plain, newsletter, attachment).
inline std::string fixture_message(int i) {
  const auto& s = fixture_senders()[static_cast<std::size_t>(i) % fixture_senders().size()];
  const std::string subject =
      fixture_subjects()[static_cast<std::size_t>(i) % fixture_subjects().size()] + " #" +
      std::to_string(i);
  const int day = 1 + i % 28, hour = i % 24, minute = (i * 7) % 60;
  char date[64];
  std::snprintf(date, sizeof date, "%02d Nov 2026 %02d:%02d:00 +0000", day, hour, minute);
  std::string head = "From: " + encoded_words(s.name) + " <" + s.address +
                     ">\r\nTo: Owner <owner@example.com>\r\nSubject: " + encoded_words(subject) +
                     "\r\nDate: Mon, " + date + "\r\nMessage-ID: <fixture-" + std::to_string(i) +
                     "@example.com>\r\nMIME-Version: 1.0\r\n";
  switch (i % 3) {
    case 0:
      return head + "Content-Type: text/plain; charset=utf-8\r\n\r\nHello,\r\n\r\n" + subject +
             "\r\n\r\nRegards\r\n";
    case 1: {
      // A newsletter laid out in a 640 px table, as they are.
      std::string html =
          "<html><body style=\"margin:0;background:#eef\"><table width=\"640\" "
          "style=\"width:640px;background:#fff\"><tr><td style=\"padding:20px\"><h1>" +
          subject +
          "</h1><p>This week: prices, shipping dates and a long line of text that should wrap "
          "inside its pane rather than run past the right edge of the window.</p></td><td "
          "width=\"200\" style=\"width:200px;background:#223;color:#fff\">Sidebar</td></tr>"
          "</table></body></html>";
      return head + "Content-Type: text/html; charset=utf-8\r\n\r\n" + html + "\r\n";
    }
    default:
      return head +
             "Content-Type: multipart/mixed; boundary=\"F\"\r\n\r\n--F\r\nContent-Type: "
             "text/plain; charset=utf-8\r\n\r\nSee the attached price list.\r\n--F\r\n"
             "Content-Type: application/pdf\r\nContent-Disposition: attachment; "
             "filename=\"prices-" +
             std::to_string(i) +
             ".pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n--F--\r\n";
  }
}

// Seeds `count` messages into the user's INBOX; false when that fails.
inline bool seed_fixture_mailbox(const Dovecot& dv, const MailUser& user, int count) {
  std::vector<std::string> messages;
  for (int i = 0; i < count; ++i) messages.push_back(fixture_message(i));
  return dv.save_all(user, "INBOX", messages);
}

}  // namespace qd::test
