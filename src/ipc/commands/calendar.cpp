// The calendar commands: each argument struct beside its body.
#include "calendar/caldav_sync.hpp"
#include "calendar/ics_import.hpp"
#include "calendar/local_events.hpp"
#include "calendar/mail_invites.hpp"
#include "calendar/rsvp.hpp"
#include "calendar/thunderbird_import.hpp"
#include "integrations/gcal/gcal_events.hpp"
#include "integrations/gcal/gcal_push.hpp"
#include "integrations/gcal/gcal_signin.hpp"
#include "integrations/gcal/gcal_sync.hpp"
#include "ipc/bind_all.hpp"
#include "ipc/common_args.hpp"
#include "platform/shell_calls.hpp"

namespace qd::ipc {

// The fields of an event that gcal_create_event and gcal_update_event take.
template <>
struct FieldArgs<gcal::EventFields> {
  using F = gcal::EventFields;
  // Both event commands spread this one list into their own arguments, so a key added, renamed or
  // dropped here changes create and update together.
  static constexpr auto args() {
    return std::tuple{arg("summary", &F::summary),   arg("description", &F::description),
                      arg("location", &F::location), arg("startTs", &F::start_ts),
                      arg("endTs", &F::end_ts),      arg("attendees", &F::attendees),
                      arg("addMeet", &F::add_meet),  arg("colorId", &F::color_id),
                      arg("allDay", &F::all_day)};
  }
};

namespace {

// ---- local events, imports and invitations ----

struct ListEventsArgs {
  std::int64_t from_ts = 0;
  std::int64_t to_ts = 0;
  static constexpr auto args() {
    return std::tuple{arg("fromTs", &ListEventsArgs::from_ts), arg("toTs", &ListEventsArgs::to_ts)};
  }
};

struct UpdateLocalEventArgs {
  // Just an id and two times: through this command an event can be moved or resized, but none of
  // its other details can change.
  std::int64_t id = 0;
  std::int64_t start_ts = 0;
  std::int64_t end_ts = 0;
  static constexpr auto args() {
    return std::tuple{arg("id", &UpdateLocalEventArgs::id),
                      arg("startTs", &UpdateLocalEventArgs::start_ts),
                      arg("endTs", &UpdateLocalEventArgs::end_ts)};
  }
};

struct ImportIcsArgs {
  std::string content;
  static constexpr auto args() { return std::tuple{arg("content", &ImportIcsArgs::content)}; }
};

struct RsvpArgs {
  std::int64_t account_id = 0;
  std::string folder;
  // An IMAP uid is unique only within its folder, so the account and folder must come with it to
  // point at one message.
  std::int64_t uid = 0;
  // Passed on as text; which words count as a decision is settled in rsvp_invite.
  std::string decision;
  static constexpr auto args() {
    return std::tuple{arg("accountId", &RsvpArgs::account_id), arg("folder", &RsvpArgs::folder),
                      arg("uid", &RsvpArgs::uid), arg("decision", &RsvpArgs::decision)};
  }
};

void bind_local_calendar_commands(BodyRegistry& r) {
  r.sync<ListEventsArgs>("list_events", [](Invocation& inv, const ListEventsArgs& a) {
    return list_events(inv.conn(), a.from_ts, a.to_ts);
  });
  r.sync("gcal_calendars", [](Invocation& inv) { return writable_calendars(inv.conn()); });
  r.sync("calendar_setup", [](Invocation& inv) -> Result<CalendarSetup> {
    QD_TRY_ASSIGN(const auto local, local_calendar_count(inv.conn()));
    // The first field is true when a Google client id is configured: an id of "abc" gives true, an
    // empty one false. The client secret plays no part. The braces fill by position, so the flag
    // must stay before the count.
    return CalendarSetup{!inv.app->endpoints.gcal_client_id.empty(), local};
  });
  r.sync("show_hidden_events", [](Invocation& inv) { return show_hidden_events(inv.conn()); });
  r.sync<ById>("delete_local_event", [](Invocation& inv, const ById& a) -> Result<void> {
    QD_TRY(delete_local_event(inv.conn(), a.id));
    return {};
  });
  r.sync<UpdateLocalEventArgs>("update_local_event",
                               [](Invocation& inv, const UpdateLocalEventArgs& a) -> Result<void> {
                                 QD_TRY(update_local_event(inv.conn(), a.id, a.start_ts, a.end_ts));
                                 return {};
                               });
  // The two imports read their input with the store released.
  r.sync<ImportIcsArgs>("import_ics",
                        [](Invocation& inv, const ImportIcsArgs& a) -> Result<std::int64_t> {
                          // From here to relock the body must not touch inv.conn(). Parsing needs
                          // only a.content, which belongs to the call and not to the store, so a
                          // long calendar text does not keep other commands waiting.
                          inv.unlock();
                          const auto events = parse_ics_events(a.content);
                          // Taking the store back can fail; the command then ends with nothing
                          // imported, since the connection is not used before this succeeds.
                          QD_TRY(inv.relock());
                          return import_ics_events(inv.conn(), events);
                        });
  r.sync("import_thunderbird_calendar", [](Invocation& inv) -> Result<std::int64_t> {
    inv.unlock();
    // If the calendar cannot be read, the command returns here with the store still released and
    // nothing written.
    QD_TRY_ASSIGN(const auto calendar, read_thunderbird_calendar());
    QD_TRY(inv.relock());
    return import_thunderbird_events(inv.conn(), calendar);
  });
  r.async("sync_email_invites",
          [](Invocation& inv) { return sync_email_invites(task_context(*inv.app)); });
  r.async<ByMessage>("message_invite", [](Invocation& inv, const ByMessage& a) {
    return message_invite(task_context(*inv.app), a.account_id, a.folder, a.uid);
  });
  r.async<RsvpArgs>("rsvp_invite", [](Invocation& inv, const RsvpArgs& a) {
    TaskContext ctx = task_context(*inv.app);
    // Must come before the return: it reads ctx, which is moved from there. Written as an argument
    // of the same call it could run after the move, as C++ does not fix the order in which
    // arguments are evaluated.
    SmtpDeps deps = smtp_deps_for(ctx);
    return rsvp_invite(std::move(ctx), std::move(deps), a.account_id, a.folder, a.uid, a.decision);
  });
}

// ---- Google Calendar and CalDAV ----

gcal::GoogleLink google_link(const App& app) {
  // Filled by position: the credentials, then the client id and secret as one nested pair, then
  // the connect override. Swapping the two strings would still compile.
  return {app.credentials,
          {app.endpoints.gcal_client_id, app.endpoints.gcal_client_secret},
          app.endpoints.connect_to};
}

struct GcalConnectArgs {
  // Both may be left out. The body turns none into an empty string, so gcal_connect cannot tell a
  // missing value from an empty one.
  std::optional<std::string> client_id;
  std::optional<std::string> client_secret;
  static constexpr auto args() {
    return std::tuple{arg("clientId", &GcalConnectArgs::client_id),
                      arg("clientSecret", &GcalConnectArgs::client_secret)};
  }
};

struct GcalEventArgs {
  std::string calendar_id;
  gcal::EventFields event;
  static constexpr auto args() {
    return std::tuple{arg("calendarId", &GcalEventArgs::calendar_id),
                      spread(&GcalEventArgs::event)};
  }
};

struct GcalUpdateEventArgs {
  std::string calendar_id;
  std::string event_id;
  // Carries the same fields as a create, so a field left out arrives as whatever its reader gives
  // for an absent key, not as the event's present value.
  gcal::EventFields event;
  static constexpr auto args() {
    return std::tuple{arg("calendarId", &GcalUpdateEventArgs::calendar_id),
                      arg("eventId", &GcalUpdateEventArgs::event_id),
                      spread(&GcalUpdateEventArgs::event)};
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
  // The false is only the starting value. As a plain bool it follows the Bool kind, which takes
  // true or false, so callers should send dryRun each time.
  bool dry_run = false;
  static constexpr auto args() { return std::tuple{arg("dryRun", &PushArgs::dry_run)}; }
};

void bind_remote_calendar_commands(BodyRegistry& r) {
  r.async<GcalConnectArgs>("gcal_connect", [](Invocation& inv, const GcalConnectArgs& a) {
    App& app = *inv.app;
    gcal::SignInEnv env;
    env.link = google_link(app);
    // The callback may run after this lambda has returned, so it holds its own copies of the shell
    // and main handles, not references to the local names. The url is moved on because the
    // callback owns it.
    env.open_url = [shell = app.shell, main = app.main](std::string url) {
      return open_uri_from_task(shell, main, std::move(url));
    };
    return gcal::gcal_connect(std::move(env), a.client_id.value_or(""),
                              a.client_secret.value_or(""));
  });
  r.async("gcal_sync", [](Invocation& inv) {
    // The sync gets the store handle itself and can lock it when it needs to, so no lock is held
    // here while it talks to the network. The clock is passed in, which lets a test set the time.
    return gcal::gcal_sync({google_link(*inv.app), inv.app->db(), inv.app->clock});
  });
  r.async<GcalEventArgs>("gcal_create_event", [](Invocation& inv, const GcalEventArgs& a) {
    return gcal::gcal_create_event(google_link(*inv.app), a.calendar_id, a.event);
  });
  r.async<GcalUpdateEventArgs>(
      "gcal_update_event", [](Invocation& inv, const GcalUpdateEventArgs& a) {
        return gcal::gcal_update_event(google_link(*inv.app), a.calendar_id, a.event_id, a.event);
      });
  r.async<GcalDeleteEventArgs>(
      "gcal_delete_event", [](Invocation& inv, const GcalDeleteEventArgs& a) {
        return gcal::gcal_delete_event(google_link(*inv.app), a.calendar_id, a.event_id);
      });
  r.async<PushArgs>("push_local_events_to_google", [](Invocation& inv, const PushArgs& a) {
    return gcal::push_local_events_to_google({google_link(*inv.app), inv.app->db(), inv.app->clock},
                                             a.dry_run);
  });
  r.async<ByAccount>("caldav_sync", [](Invocation& inv, const ByAccount& a) {
    return caldav_sync(task_context(*inv.app), inv.app->endpoints.connect_to, a.account_id);
  });
}

}  // namespace

void bind_calendar_commands(BodyRegistry& r) {
  // Both halves add to the same registry; a new calendar command must be bound in one of them to
  // be reachable through this function.
  bind_local_calendar_commands(r);
  bind_remote_calendar_commands(r);
}

}  // namespace qd::ipc
