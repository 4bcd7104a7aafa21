#pragma once
// What the mail says about correspondents, for reply and bounce detection: every inbox
// sender's subjects, the dates we wrote to each domain and the delivery-failure reports. Kept
// with the store connection between calls: a call reads again only the message rows changed
// since the last one, and every row when another connection has written.
#include <compare>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/sqlite.hpp"

namespace qd {

struct DatedSubject {
  std::string subject;
  std::int64_t date = 0;
  std::int64_t id = 0;  // the message's row
  bool operator==(const DatedSubject&) const = default;
};

struct SentDate {
  std::int64_t date = 0;
  std::int64_t id = 0;  // the message's row
  auto operator<=>(const SentDate&) const = default;
};

struct MailCorrespondence {
  // Inbox mail that is no automatic answer nor delivery report, by lower-cased sender and by
  // company domain; each list by message row.
  std::unordered_map<std::string, std::vector<DatedSubject>> inbox_by_address;
  std::unordered_map<std::string, std::vector<DatedSubject>> inbox_by_domain;
  // Sent mail by recipient domain, by date then message row.
  std::unordered_map<std::string, std::vector<SentDate>> sent_by_domain;
  // By id, the Message-ID that began the thread mail from a company domain answers (as
  // messages.thread_root), for mail found in other folders, which comes with it; the store's
  // rows are looked up by it instead.
  std::unordered_map<std::int64_t, std::string> thread_roots;
  bool operator==(const MailCorrespondence&) const = default;
};

// A delivery-failure report in INBOX, or one found in another folder (`filed`).
struct BounceReport {
  std::int64_t date = 0;
  std::string text;     // subject, snippet and body text
  std::int64_t id = 0;  // the message's row; for a filed one, its place among the found
  bool filed = false;
  bool operator==(const BounceReport&) const = default;
};

// Adds one received message (sender lower-cased) as the inbox's rows are added, whichever
// folder it lies in: nothing for an empty sender or an automatic answer, else under the
// sender and, for a company domain, under the domain (with the root of the thread it answers,
// which tells a colleague's reply). Kept in order of `id`.
void add_received_mail(MailCorrespondence& m, std::string sender, std::string subject,
                       std::int64_t date, std::int64_t id, std::string thread_root = {});

// The kept maps, brought up to date. Best effort as the reads are: unreadable rows are left
// out. Inside a transaction a change since the last call is read afresh and not kept, since
// a rollback would undo what it saw.
std::shared_ptr<const MailCorrespondence> mail_correspondence(sql::Connection& c);
// The kept reports, newest first (then by message row), brought up to date likewise.
std::vector<BounceReport> bounce_reports(sql::Connection& c);

}  // namespace qd
