#include "integrations/gcal/gcal_sync.hpp"

#include <set>

#include "calendar/calendar_store.hpp"
#include "integrations/gcal/gcal_time.hpp"
#include "lib/debug_log.hpp"

// g++ 12 pairs the frame allocation of an awaited coroutine that it inlined with the wrong
// deallocation in this warning; the frames are allocated and freed by asio's own operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qd::gcal {

namespace {

struct Pages {
  std::vector<Json> items;
  bool complete = false;
};

// GETs `url` and its following pages while "nextPageToken" is a non-empty text, at most
// `max_pages`. The first page's failure is the error; a later one ends with what was read.
rt::Task<Result<Pages>> fetch_pages(const GoogleLink& link, const std::string& token,
                                    std::string url, int max_pages) {
  Pages out;
  const char sep = url.find('?') == std::string::npos ? '?' : '&';
  std::string page_url = url;
  for (int page = 0; page < max_pages; ++page) {
    auto answer = co_await gcal_authorized_request(link, "GET", page_url, token);
    if (!answer) {
      if (page == 0) co_return std::move(answer).error();
      co_return out;
    }
    const Json& j = *answer;
    if (j.is_object()) {
      if (auto it = j.find("items"); it != j.end() && it->is_array())
        for (const auto& item : *it) out.items.push_back(item);
    }
    const auto next = j.is_object() ? j.find("nextPageToken") : j.end();
    if (!j.is_object() || next == j.end() || !next->is_string() ||
        next->get<std::string>().empty()) {
      out.complete = true;
      co_return out;
    }
    page_url = url + sep + "pageToken=" + net::form_encode_value(next->get<std::string>());
  }
  co_return out;  // cut at the bound
}

rt::Task<Result<Pages>> fetch_calendar_events(const GoogleLink& link, std::string calendar_id,
                                              SyncWindow window) {
  QD_CO_TRY_ASSIGN(std::string token, co_await gcal_access_token(link));
  QD_CO_TRY_ASSIGN(const std::string from, ts_to_rfc3339_utc(window.start));
  QD_CO_TRY_ASSIGN(const std::string to, ts_to_rfc3339_utc(window.end));
  std::string url =
      calendar_api_url({"calendars", calendar_id, "events"}, {{"singleEvents", "true"},
                                                              {"orderBy", "startTime"},
                                                              {"maxResults", "250"},
                                                              {"timeMin", from},
                                                              {"timeMax", to}});
  co_return co_await fetch_pages(link, token, std::move(url), kMaxEventPages);
}

rt::Task<Result<TasksFetch>> fetch_task_lists(const GoogleLink& link) {
  TasksFetch out;
  QD_CO_TRY_ASSIGN(std::string token, co_await gcal_access_token(link));
  std::string lists_url = std::string(kTasksApi) + "/users/@me/lists";
  QD_CO_TRY_ASSIGN(Pages lists,
                   co_await fetch_pages(link, token, std::move(lists_url), kMaxListPages));
  bool complete = lists.complete;
  std::set<std::string> seen;
  for (const auto& list : lists.items) {
    if (!list.is_object() || !list.contains("id") || !list["id"].is_string()) continue;
    std::string url = std::string(kTasksApi) + "/lists/" +
                      net::path_segment_encode(list["id"].get<std::string>()) +
                      "/tasks?showCompleted=false&maxResults=100";
    auto pages = co_await fetch_pages(link, token, std::move(url), kMaxTaskPages);
    if (!pages) {
      complete = false;  // that list only
      continue;
    }
    complete = complete && pages->complete;
    for (const auto& item : pages->items) {
      auto task = gcal_task_from_item(item);
      if (task && seen.insert(task->id).second) out.tasks.push_back(std::move(*task));
    }
  }
  out.complete = complete;
  co_return out;
}

// A failure of the Tasks fetch never fails the synchronisation: the stored tasks stay.
rt::Task<TasksFetch> fetch_tasks(const GoogleLink& link) {
  auto fetched = co_await fetch_task_lists(link);
  if (!fetched) {
    debug_log_dedup("gcal_tasks",
                    "gcal_sync: google tasks fetch error: " + app_error_display(fetched.error()));
    co_return TasksFetch{};
  }
  debug_log("gcal_sync: fetched " + std::to_string(fetched->tasks.size()) +
            " google tasks with a due date");
  co_return std::move(*fetched);
}

// Removes the calendar's events in the window that Google no longer lists.
Result<void> prune_window(sql::Connection& c, std::int64_t calendar_id, SyncWindow w,
                          const std::vector<GcalEvent>& listed) {
  Json uids = Json::array();
  for (const auto& e : listed) uids.push_back(e.uid);
  QD_TRY(
      c.execute("DELETE FROM events WHERE calendar_id=?1 AND start_ts>=?2 AND start_ts<=?3 "
                "AND uid NOT IN (SELECT value FROM json_each(?4))",
                {calendar_id, w.start, w.end, uids.dump()}));
  return {};
}

}  // namespace

SyncWindow sync_window(std::int64_t now) {
  return {now - 2'592'000, now + 10'368'000};
}

rt::Task<Result<GcalSnapshot>> fetch_gcal_snapshot(const GoogleLink& link, SyncWindow window) {
  GcalSnapshot snap;
  snap.window = window;
  QD_CO_TRY_ASSIGN(std::string token, co_await gcal_access_token(link));
  std::string list_url = std::string(kCalendarApi) + "/users/me/calendarList";
  QD_CO_TRY_ASSIGN(Pages list,
                   co_await fetch_pages(link, token, std::move(list_url), kMaxListPages));
  for (auto& calendar : calendar_list_entries(Json(std::move(list.items)))) {
    CalendarFetch f;
    auto pages = co_await fetch_calendar_events(link, calendar.id, window);
    f.calendar = std::move(calendar);
    if (pages) {
      f.fetched = true;
      f.complete = pages->complete;
      for (const auto& item : pages->items)
        if (auto e = gcal_event_from_item(item)) f.events.push_back(std::move(*e));
    }
    snap.calendars.push_back(std::move(f));
  }
  snap.tasks = co_await fetch_tasks(link);
  co_return snap;
}

Result<std::int64_t> store_gcal_snapshot(sql::Connection& c, const GcalSnapshot& snap) {
  QD_TRY_ASSIGN(auto tx, sql::Transaction::begin(c, true));
  std::int64_t written = 0;
  for (const auto& f : snap.calendars) {
    const GcalCalendar& cal = f.calendar;
    QD_TRY(c.execute(
        "INSERT INTO calendars (account_id, url, display_name, color, writable, last_synced) "
        "VALUES (NULL, ?1, ?2, ?3, ?4, strftime('%s','now')) ON CONFLICT(url) DO UPDATE SET "
        "display_name=excluded.display_name, color=excluded.color, writable=excluded.writable, "
        "last_synced=excluded.last_synced",
        {cal.id, cal.summary, cal.color, cal.writable ? 1 : 0}));
    QD_TRY_ASSIGN(const auto row_id,
                  c.query_scalar<std::int64_t>("SELECT id FROM calendars WHERE url=?1", {cal.id}));
    // Google names a user's primary calendar by the user's address.
    QD_TRY(
        c.execute("UPDATE calendars SET account_id = (SELECT id FROM accounts WHERE "
                  "LOWER(email)=LOWER(?1)) WHERE url=?1 AND account_id IS NULL",
                  {cal.id}));
    if (!f.fetched) continue;
    for (const auto& e : f.events) {
      if (is_dismissed(c, e.uid)) continue;
      QD_TRY(c.execute(
          "INSERT INTO events (calendar_id, uid, etag, summary, start_ts, end_ts, location, "
          "all_day, description, meet_url, event_color) VALUES "
          "(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11) ON CONFLICT(calendar_id, uid) DO UPDATE SET "
          "etag=excluded.etag, summary=excluded.summary, start_ts=excluded.start_ts, "
          "end_ts=excluded.end_ts, location=excluded.location, all_day=excluded.all_day, "
          "description=excluded.description, meet_url=excluded.meet_url, "
          "event_color=excluded.event_color",
          {row_id, e.uid, e.etag, e.summary, e.start_ts, e.end_ts, e.location, e.all_day ? 1 : 0,
           e.description, e.meet_url, e.event_color}));
      ++written;
    }
    // Over cut pages an event may only be unread, not gone.
    if (f.complete) QD_TRY(prune_window(c, row_id, snap.window, f.events));
  }

  QD_TRY(c.execute(
      "INSERT INTO calendars (account_id, url, display_name, color, writable, last_synced) "
      "VALUES (NULL, 'durideda://gtasks', 'Google Tasks', '#1a73e8', 0, strftime('%s','now')) "
      "ON CONFLICT(url) DO UPDATE SET last_synced=strftime('%s','now')"));
  QD_TRY_ASSIGN(const auto tasks_id, c.query_scalar<std::int64_t>(
                                         "SELECT id FROM calendars WHERE url='durideda://gtasks'"));
  // Only a complete fetch says which tasks are gone.
  if (snap.tasks.complete) QD_TRY(c.execute("DELETE FROM events WHERE calendar_id=?1", {tasks_id}));
  for (const auto& t : snap.tasks.tasks) {
    QD_TRY(c.execute(
        "INSERT INTO events (calendar_id, uid, summary, start_ts, end_ts, location, all_day, "
        "event_color) VALUES (?1,?2,?3,?4,?5,'',1,'#1a73e8') ON CONFLICT(calendar_id, uid) DO "
        "UPDATE SET summary=excluded.summary, start_ts=excluded.start_ts, end_ts=excluded.end_ts",
        {tasks_id, t.id, "◻ " + t.title, t.due_ts, t.due_ts + 86400}));
  }
  written += static_cast<std::int64_t>(snap.tasks.tasks.size());
  QD_TRY(tx.commit());
  return written;
}

rt::Task<Result<std::int64_t>> gcal_sync(SyncEnv env) {
  if (!env.db) co_return AppError::other("store not registered");
  const SyncWindow window = sync_window(env.clock.now_unix());
  QD_CO_TRY_ASSIGN(const GcalSnapshot snap, co_await fetch_gcal_snapshot(env.link, window));
  QD_CO_TRY_ASSIGN(auto guard, env.db->lock());
  co_return store_gcal_snapshot(guard.conn(), snap);
}

}  // namespace qd::gcal
