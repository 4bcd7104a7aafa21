#pragma once
// The header row of one listed message, as every folder copy writes it into `messages`.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"
#include "mail/imap/imap_types.hpp"
#include "store/sqlite.hpp"

namespace qd {

struct HeaderRecord {
  std::string message_id;
  std::string subject;    // encoded words decoded
  std::string from_addr;  // the first sender's address
  std::string to_addrs;   // the first To address, without display name
  std::optional<std::string> from_name;
  std::int64_t uid = 0;
  std::int64_t date_ts = 0;  // the Date header, else the server's arrival time
  bool seen = false, flagged = false, answered = false;
  bool has_attach = false;
  bool delivery_report = false;  // in the standard form of a delivery status report
  // The Message-ID that began the thread it answers (thread_root_id); empty when none.
  std::string thread_root;
};

// The first Message-ID of a References header (folded or not), which keeps the one that began
// the thread; without one, the In-Reply-To value's. With its angle brackets; empty when neither
// holds a bracketed id.
std::string thread_root_id(std::string_view in_reply_to, std::string_view references);

// Never fails: what the server left out stays empty (or 0).
HeaderRecord header_record(imap::ListedHeader&& h);
HeaderRecord envelope_to_record(const imap::FetchedMessage& m);

// Unix seconds of an RFC 5322 date or an IMAP INTERNALDATE ("17-Jul-1996 02:44:25 -0700").
std::optional<std::int64_t> parse_mail_date(const std::string& text);

// Which flags a stored row takes from the server when it already exists.
enum class FlagRefresh { SeenOnly, AllThree };

// Inserts or refreshes one row under (account, folder key, uid); the body columns and a
// stored row's subject, addresses, date and snippet are left alone.
Result<void> upsert_header(sql::Connection& c, std::int64_t account_id, const std::string& folder,
                           const HeaderRecord& r, FlagRefresh refresh);

}  // namespace qd
