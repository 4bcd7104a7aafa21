#pragma once
// Copies the upcoming events of the local calendars into the user's primary Google calendar
// and remembers, per event, the id Google gave the copy.
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "integrations/gcal/google_api.hpp"
#include "lib/clock.hpp"
#include "lib/result.hpp"
#include "lib/runtime.hpp"
#include "store/db.hpp"

namespace qd::gcal {

// Events whose uid names this domain after an "@" came from Google and are not pushed.
inline constexpr std::string_view kGooglePrimaryDomain = "google.com";

struct PendingEvent {
  std::int64_t id = 0;
  std::string summary;
  std::string location;
  std::int64_t start_ts = 0;
  std::int64_t end_ts = 0;
  bool all_day = false;
};

// The local events (Google Tasks left out) without a Google copy that ended no more than a
// day before `now` or end later, earliest first. A row that does not read (a NULL or
// non-integer time, no summary) is skipped; only a failing statement fails.
Result<std::vector<PendingEvent>> pending_local_events(sql::Connection& c, std::int64_t now);

struct PushEnv {
  GoogleLink link;
  std::shared_ptr<Db> db;
  Clock clock;
};

// Dry run: the number pending. Otherwise pushes one event after another, saving each new id
// at once (a failed save ends the push), and answers the number pushed. One push runs at a
// time; a second waits for it.
rt::Task<Result<std::int64_t>> push_local_events_to_google(PushEnv env, bool dry_run);

}  // namespace qd::gcal
