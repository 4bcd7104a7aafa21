// The calendar commands: each argument struct beside its body.
#include "calendar/ics_import.hpp"
#include "calendar/local_events.hpp"
#include "calendar/mail_invites.hpp"
#include "calendar/rsvp.hpp"
#include "calendar/thunderbird_import.hpp"
#include "ipc/bind_all.hpp"
#include "ipc/common_args.hpp"

namespace qd::ipc {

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
  std::int64_t uid = 0;
  std::string decision;
  static constexpr auto args() {
    return std::tuple{arg("accountId", &RsvpArgs::account_id), arg("folder", &RsvpArgs::folder),
                      arg("uid", &RsvpArgs::uid), arg("decision", &RsvpArgs::decision)};
  }
};

void bind_local_calendar_commands(BodyRegistry& r) {
  r.sync<ListEventsArgs>("list_events",
                         [](Invocation& inv, const ListEventsArgs& a) -> Result<OJson> {
                           QD_TRY_ASSIGN(auto list, list_events(inv.conn(), a.from_ts, a.to_ts));
                           return rec::write_record_list(list);
                         });
  r.sync("gcal_calendars", [](Invocation& inv) -> Result<OJson> {
    QD_TRY_ASSIGN(auto list, writable_calendars(inv.conn()));
    return rec::write_record_list(list);
  });
  r.sync<ById>("delete_local_event", [](Invocation& inv, const ById& a) -> Result<OJson> {
    QD_TRY(delete_local_event(inv.conn(), a.id));
    return OJson(nullptr);
  });
  r.sync<UpdateLocalEventArgs>("update_local_event",
                               [](Invocation& inv, const UpdateLocalEventArgs& a) -> Result<OJson> {
                                 QD_TRY(update_local_event(inv.conn(), a.id, a.start_ts, a.end_ts));
                                 return OJson(nullptr);
                               });
  // The two imports read their input with the store released.
  r.sync<ImportIcsArgs>("import_ics", [](Invocation& inv, const ImportIcsArgs& a) -> Result<OJson> {
    inv.unlock();
    const auto events = parse_ics_events(a.content);
    QD_TRY(inv.relock());
    QD_TRY_ASSIGN(const auto n, import_ics_events(inv.conn(), events));
    return OJson(n);
  });
  r.sync("import_thunderbird_calendar", [](Invocation& inv) -> Result<OJson> {
    inv.unlock();
    QD_TRY_ASSIGN(const auto calendar, read_thunderbird_calendar());
    QD_TRY(inv.relock());
    QD_TRY_ASSIGN(const auto n, import_thunderbird_events(inv.conn(), calendar));
    return OJson(n);
  });
  r.async("sync_email_invites", [](Invocation& inv) -> rt::Task<Result<OJson>> {
    auto task = sync_email_invites(task_context(*inv.app));
    auto n = co_await std::move(task);
    if (!n) co_return std::move(n).error();
    co_return OJson(*n);
  });
  r.async<ByMessage>(
      "message_invite", [](Invocation& inv, const ByMessage& a) -> rt::Task<Result<OJson>> {
        auto task = message_invite(task_context(*inv.app), a.account_id, a.folder, a.uid);
        auto info = co_await std::move(task);
        if (!info) co_return std::move(info).error();
        if (!*info) co_return OJson(nullptr);
        co_return rec::write_record(**info);
      });
  r.async<RsvpArgs>(
      "rsvp_invite", [](Invocation& inv, const RsvpArgs& a) -> rt::Task<Result<OJson>> {
        TaskContext ctx = task_context(*inv.app);
        SmtpDeps deps = smtp_deps_for(ctx);
        auto task =
            rsvp_invite(std::move(ctx), std::move(deps), a.account_id, a.folder, a.uid, a.decision);
        auto sent = co_await std::move(task);
        if (!sent) co_return std::move(sent).error();
        co_return OJson(nullptr);
      });
}

}  // namespace

void bind_calendar_commands(BodyRegistry& r) {
  bind_local_calendar_commands(r);
}

}  // namespace qd::ipc
