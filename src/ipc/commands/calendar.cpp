// The calendar commands: each argument struct beside its body.
#include "calendar/caldav_sync.hpp"
#include "integrations/gcal/gcal_events.hpp"
#include "integrations/gcal/gcal_push.hpp"
#include "integrations/gcal/gcal_signin.hpp"
#include "integrations/gcal/gcal_sync.hpp"
#include "ipc/bind_all.hpp"
#include "ipc/common_args.hpp"
#include "platform/shell_calls.hpp"

namespace qd::ipc {

namespace {

// ---- Google Calendar and CalDAV ----

gcal::GoogleLink google_link(const App& app) {
  return {app.credentials,
          {app.endpoints.gcal_client_id, app.endpoints.gcal_client_secret},
          app.endpoints.connect_to};
}

struct GcalConnectArgs {
  std::optional<std::string> client_id;
  std::optional<std::string> client_secret;
  static constexpr auto args() {
    return std::tuple{arg("clientId", &GcalConnectArgs::client_id),
                      arg("clientSecret", &GcalConnectArgs::client_secret)};
  }
};

struct GcalEventArgs {
  std::string calendar_id;
  std::string summary;
  std::string description;
  std::string location;
  std::int64_t start_ts = 0;
  std::int64_t end_ts = 0;
  std::vector<std::string> attendees;
  bool add_meet = false;
  std::string color_id;
  bool all_day = false;
  static constexpr auto args() {
    return std::tuple{
        arg("calendarId", &GcalEventArgs::calendar_id),  arg("summary", &GcalEventArgs::summary),
        arg("description", &GcalEventArgs::description), arg("location", &GcalEventArgs::location),
        arg("startTs", &GcalEventArgs::start_ts),        arg("endTs", &GcalEventArgs::end_ts),
        arg("attendees", &GcalEventArgs::attendees),     arg("addMeet", &GcalEventArgs::add_meet),
        arg("colorId", &GcalEventArgs::color_id),        arg("allDay", &GcalEventArgs::all_day)};
  }
};

struct GcalUpdateEventArgs {
  std::string calendar_id;
  std::string event_id;
  std::string summary;
  std::string description;
  std::string location;
  std::int64_t start_ts = 0;
  std::int64_t end_ts = 0;
  std::vector<std::string> attendees;
  bool add_meet = false;
  std::string color_id;
  bool all_day = false;
  static constexpr auto args() {
    return std::tuple{arg("calendarId", &GcalUpdateEventArgs::calendar_id),
                      arg("eventId", &GcalUpdateEventArgs::event_id),
                      arg("summary", &GcalUpdateEventArgs::summary),
                      arg("description", &GcalUpdateEventArgs::description),
                      arg("location", &GcalUpdateEventArgs::location),
                      arg("startTs", &GcalUpdateEventArgs::start_ts),
                      arg("endTs", &GcalUpdateEventArgs::end_ts),
                      arg("attendees", &GcalUpdateEventArgs::attendees),
                      arg("addMeet", &GcalUpdateEventArgs::add_meet),
                      arg("colorId", &GcalUpdateEventArgs::color_id),
                      arg("allDay", &GcalUpdateEventArgs::all_day)};
  }
};

struct GcalDeleteEventArgs {
  std::string calendar_id;
  std::string event_id;
  static constexpr auto args() {
    return std::tuple{arg("calendarId", &GcalDeleteEventArgs::calendar_id),
                      arg("eventId", &GcalDeleteEventArgs::event_id)};
  }
};

struct PushArgs {
  bool dry_run = false;
  static constexpr auto args() { return std::tuple{arg("dryRun", &PushArgs::dry_run)}; }
};

template <class A>
gcal::EventFields event_fields(const A& a) {
  return {a.summary,   a.description, a.location, a.start_ts, a.end_ts,
          a.attendees, a.add_meet,    a.color_id, a.all_day};
}

rt::Task<Result<OJson>> null_reply(rt::Task<Result<void>> task) {
  auto done = co_await std::move(task);
  if (!done) co_return std::move(done).error();
  co_return OJson(nullptr);
}

rt::Task<Result<OJson>> count_reply(rt::Task<Result<std::int64_t>> task) {
  auto n = co_await std::move(task);
  if (!n) co_return std::move(n).error();
  co_return OJson(*n);
}

}  // namespace

void bind_remote_calendar_commands(BodyRegistry& r) {
  r.async<GcalConnectArgs>("gcal_connect", [](Invocation& inv, const GcalConnectArgs& a) {
    App& app = *inv.app;
    gcal::SignInEnv env;
    env.link = google_link(app);
    env.open_url = [shell = app.shell, main = app.main](std::string url) {
      return open_uri_from_task(shell, main, std::move(url));
    };
    return null_reply(
        gcal::gcal_connect(std::move(env), a.client_id.value_or(""), a.client_secret.value_or("")));
  });
  r.async("gcal_sync", [](Invocation& inv) {
    return count_reply(gcal::gcal_sync({google_link(*inv.app), inv.app->db(), inv.app->clock}));
  });
  r.async<GcalEventArgs>("gcal_create_event", [](Invocation& inv, const GcalEventArgs& a) {
    return null_reply(
        gcal::gcal_create_event(google_link(*inv.app), a.calendar_id, event_fields(a)));
  });
  r.async<GcalUpdateEventArgs>(
      "gcal_update_event", [](Invocation& inv, const GcalUpdateEventArgs& a) {
        return null_reply(gcal::gcal_update_event(google_link(*inv.app), a.calendar_id, a.event_id,
                                                  event_fields(a)));
      });
  r.async<GcalDeleteEventArgs>("gcal_delete_event", [](Invocation& inv,
                                                       const GcalDeleteEventArgs& a) {
    return null_reply(gcal::gcal_delete_event(google_link(*inv.app), a.calendar_id, a.event_id));
  });
  r.async<PushArgs>("push_local_events_to_google", [](Invocation& inv, const PushArgs& a) {
    return count_reply(gcal::push_local_events_to_google(
        {google_link(*inv.app), inv.app->db(), inv.app->clock}, a.dry_run));
  });
  r.async<ByAccount>("caldav_sync", [](Invocation& inv, const ByAccount& a) {
    return count_reply(
        caldav_sync(task_context(*inv.app), inv.app->endpoints.connect_to, a.account_id));
  });
}

}  // namespace qd::ipc
