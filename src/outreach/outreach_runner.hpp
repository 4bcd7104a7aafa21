#pragma once
// The worker's outreach step: ends sequences whose lead bounced, replied or was closed, and
// mails the due touches within the daily cap and the warm-up ramp, at most four a cycle.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/clock.hpp"
#include "lib/local_weekday.hpp"
#include "lib/records.hpp"
#include "lib/result.hpp"
#include "lib/runtime.hpp"
#include "mail/account/account_record.hpp"
#include "outreach/filed_replies.hpp"
#include "platform/task_context.hpp"

namespace qd {

inline constexpr int kOutreachPerCycle = 4;
inline constexpr std::int64_t kDefaultDailyCap = 40;
inline constexpr int kMaxSendFailures = 5;
inline constexpr std::int64_t kFirstRetryDelay = 30 * 60;
// The leads with a due touch asked of the server in one run; the others wait their turn.
inline constexpr std::size_t kFiledAsksPerRun = 40;

// Sends one message from the account and waits for the server's answer: the Message-ID it
// went out with.
using OutreachSendFn = std::function<rt::Task<Result<std::string>>(const AccountRecord& account,
                                                                   const SendInput& mail)>;

// Asks the sending account's server for mail from the leads in the folders the store does
// not hold.
using FiledSearchFn =
    std::function<rt::Task<FiledMail>(const AccountRecord& account, std::vector<FiledAsk> asks)>;

struct OutreachConfig {
  OutreachSendFn send;
  WeekdayFn weekday;  // the computer's zone when empty
  // Empty: replies are looked for in the store only, and nothing waits for the server.
  FiledSearchFn find_filed;
};

// A touch that waited this run: its lead could not be looked for everywhere, or its address
// is none. Also kept on the sequence's row (`held`) for its card.
struct HeldTouch {
  std::int64_t sequence_id = 0;
  std::string address;
  std::string why;
};

// What the runner keeps between cycles, for the life of the process.
struct OutreachState {
  bool recovered = false;  // touches left "sending" by an earlier process were stopped
  struct Failures {
    int count = 0;
    std::int64_t retry_at = 0;
  };
  std::unordered_map<std::int64_t, Failures> failures;  // by touch id
  // The last run's status: the touches it held back.
  std::vector<HeldTouch> held;
};

// `outreach_daily_cap`: trimmed integer, 40 when missing, unreadable or below 1.
std::int64_t daily_cap_from(const std::optional<std::string>& setting);
// 15 a day on the first day, 5 more each day since the first sent touch.
std::int64_t warmup_ramp(std::int64_t now, std::int64_t first_sent);
// "Dear {{first_name}},", "{{first_name}}" and "{{company}}" filled from the lead.
std::string fill_greeting_tokens(std::string_view text, std::string_view name,
                                 std::string_view company);
// The plain body as an HTML part with the signature below it.
std::string outreach_html(std::string_view body, std::string_view signature_html);
// Whole days to add to a sequence's later touches after a send `delay` seconds late; 0 when
// 12 hours late or less.
std::int64_t late_shift(std::int64_t delay);
// Saturday moves two days on, Sunday one.
std::int64_t weekend_move(int weekday);

// The event the runner sends the page; no payload.
inline constexpr const char* kSequencesUpdatedEvent = "sequences-updated";

// One pass of the step on the context's store and clock. Emits "sequences-updated" when a
// sequence changed or a touch went out.
rt::Task<void> run_outreach(TaskContext ctx, const OutreachConfig& cfg, OutreachState& state);

}  // namespace qd
