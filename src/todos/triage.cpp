#include "todos/triage.hpp"

#include <array>
#include <string_view>
#include <unordered_map>

#include "people/sender_kind.hpp"
#include "store/row_readers.hpp"
#include "store/row_record.hpp"

namespace qd {

namespace {

using Counts = std::unordered_map<std::string, std::int64_t>;

struct SpamTally {
  std::string address;
  std::string verdict;
  std::int64_t n = 0;
};

}  // namespace
}  // namespace qd

QD_RECORD(qd::SpamTally, "SpamTally",
          {field("address", &SpamTally::address), field("verdict", &SpamTally::verdict),
           field("n", &SpamTally::n)})

namespace qd {
namespace {

struct History {
  Counts skips_by_sender, skips_by_domain, replies_by_sender, replies_by_domain;
};

constexpr std::array<std::string_view, 12> kReceiptMarkers = {
    "billing", "invoice", "receipt", "receipts", "statement", "statements",
    "alert",   "alerts",  "updates", "notify",   "confirm",   "payments"};

constexpr const char* kAutomatedReason = "Receipt / automated sender";

// The text between the first "@" and the next one (or the end); none without an "@".
std::optional<std::string_view> domain_key(std::string_view address) {
  const auto at = address.find('@');
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = address.substr(at + 1);
  return rest.substr(0, rest.find('@'));
}

void bump(Counts& sender, Counts& domain, const std::string& address, std::int64_t n) {
  sender[address] += n;
  if (auto d = domain_key(address)) domain[std::string(*d)] += n;
}

std::int64_t count_of(const Counts& counts, std::string_view key) {
  auto it = counts.find(std::string(key));
  return it == counts.end() ? 0 : it->second;
}

Result<void> tally_senders(sql::Connection& c, std::string_view sql, Counts& sender,
                           Counts& domain) {
  QD_TRY_ASSIGN(auto st, c.prepare(sql));
  for (;;) {
    QD_TRY_ASSIGN(bool has, st.step());
    if (!has) break;
    QD_TRY_ASSIGN(auto address, st.row().get<std::string>(0));
    bump(sender, domain, address, 1);
  }
  return {};
}

// Spam feedback counts per sender only; best effort, as the table may not exist.
void tally_spam_feedback(sql::Connection& c, History& h) {
  const auto tallies = sql::query_records_skipping<SpamTally>(
      c,
      "SELECT LOWER(from_addr) AS address, verdict, COUNT(*) AS n FROM spam_feedback WHERE "
      "from_addr IS NOT NULL AND from_addr<>'' GROUP BY LOWER(from_addr), verdict");
  for (const SpamTally& t : tallies) {
    if (t.verdict == "spam") h.skips_by_sender[t.address] += t.n;
    if (t.verdict == "not_spam") h.replies_by_sender[t.address] += t.n;
  }
}

TriageDto label(std::int64_t id, const std::string& address, const History& h) {
  if (is_automated_sender(address)) return {id, "fyi", kAutomatedReason};
  const std::string_view local = local_part(address);
  for (std::string_view marker : kReceiptMarkers)
    if (local.find(marker) != std::string_view::npos) return {id, "fyi", kAutomatedReason};

  const std::int64_t s = count_of(h.skips_by_sender, address);
  const std::int64_t r = count_of(h.replies_by_sender, address);
  if (s + r >= 1) {
    const double ratio = static_cast<double>(s) / static_cast<double>(s + r);
    if (ratio >= 0.6) return {id, "fyi", "You usually skip this sender"};
    if (ratio <= 0.34) return {id, "todo", "You usually reply to this sender"};
  }

  const std::string_view domain = domain_key(address).value_or("");
  if (!domain.empty()) {
    const std::int64_t ds = count_of(h.skips_by_domain, domain);
    const std::int64_t dr = count_of(h.replies_by_domain, domain);
    if (ds + dr > 2 && static_cast<double>(ds) / static_cast<double>(ds + dr) >= 0.7)
      return {id, "fyi", "You usually skip mail from " + std::string(domain)};
  }
  return {id, "todo", ""};
}

}  // namespace

Result<std::vector<TriageDto>> triage_todos(sql::Connection& c) {
  History h;
  // The hidden list is the short side: each entry looks its message up by key.
  QD_TRY(tally_senders(c,
                       "SELECT LOWER(m.from_addr) FROM todo_hidden h CROSS JOIN messages m ON "
                       "m.account_id=h.account_id AND m.folder=h.folder AND m.uid=h.uid WHERE "
                       "m.from_addr IS NOT NULL AND m.from_addr<>''",
                       h.skips_by_sender, h.skips_by_domain));
  QD_TRY(tally_senders(c,
                       "SELECT LOWER(from_addr) FROM messages WHERE answered=1 AND from_addr IS "
                       "NOT NULL AND from_addr<>''",
                       h.replies_by_sender, h.replies_by_domain));
  tally_spam_feedback(c, h);

  return c.query_map(
      "SELECT id, LOWER(COALESCE(from_addr,'')) AS text FROM messages m WHERE folder='INBOX' AND "
      "seen=0 AND NOT EXISTS ( SELECT 1 FROM todo_hidden h WHERE h.account_id=m.account_id AND "
      "h.folder=m.folder AND h.uid=m.uid) ORDER BY date_ts DESC, account_id, uid LIMIT 500",
      {},
      [&, read = sql::record_reader<IdTextRow>()](const sql::Row& r) mutable -> Result<TriageDto> {
        QD_TRY_ASSIGN(auto row, read(r));
        return label(row.id, row.text, h);
      });
}

}  // namespace qd
