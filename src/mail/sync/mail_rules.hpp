#pragma once
// The user's mail rules: kept in the store, and acted once on each message an inbox
// synchronisation finds new.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "lib/record_reader.hpp"
#include "lib/records.hpp"
#include "lib/result.hpp"
#include "lib/runtime.hpp"
#include "mail/account/account_record.hpp"
#include "mail/account/imap_session.hpp"
#include "platform/credentials.hpp"
#include "store/db.hpp"

namespace qd {

struct MailRule {
  std::string match_field;  // "from", "subject", "to"; anything else: all three
  std::string match_op;     // "is", "starts", "ends"; anything else: contains
  std::string match_value;
  std::string action;  // "read", "unread", "star", "spam", "trash", "fyi"; else nothing
};

}  // namespace qd

QD_RECORD(qd::MailRule, "MailRule",
          {field("match_field", &MailRule::match_field), field("match_op", &MailRule::match_op),
           field("match_value", &MailRule::match_value), field("action", &MailRule::action)})

namespace qd {

// A new inbox message as the rules see it (its stored values, before any rule acted).
struct RuleMessage {
  std::int64_t uid = 0;
  std::string from_addr;
  std::string subject;
  std::string to_addrs;
};

// Whether the rule's field matches: both sides lower-cased (full Unicode), the value
// trimmed; a blank value never matches.
bool rule_matches(const MailRule& rule, const RuleMessage& m);

// The enabled rules in their order; none when the table cannot be read.
std::vector<MailRule> load_mail_rules(Db& db);

// For each message, the first matching rule's action: the server step on the account's
// cached session (the inbox checked against the UIDVALIDITY its page was read under), then
// the store step. Every failure only skips what it affects.
rt::Task<void> apply_mail_rules(std::shared_ptr<Db> db, std::shared_ptr<CredentialStore> creds,
                                AccountRecord account, std::vector<RuleMessage> messages,
                                ImapLimits limits = {},
                                std::optional<std::uint32_t> inbox_validity = std::nullopt);

Result<std::vector<RuleRecord>> list_rules(sql::Connection& c);
// Updates rule `id` when given (returning it even when no row has it), else inserts.
Result<std::int64_t> save_rule(sql::Connection& c, const RuleRecord& input);
Result<void> delete_rule(sql::Connection& c, std::int64_t id);

}  // namespace qd
