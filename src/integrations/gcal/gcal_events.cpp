/*
 * Writes single events to Google Calendar, each operation a coroutine that stops at its first
 * error. Create and update trim the texts, build the JSON body, fetch an access token and send the
 * request, in that order, so a time that cannot be written fails before the token is asked for.
 * Create delegates all but the trimming to gcal_insert_event, which uses its texts as given.
 * Delete needs no body and judges the HTTP status itself.
 */
#include "integrations/gcal/gcal_events.hpp"

#include "integrations/gcal/gcal_time.hpp"
#include "lib/secret_text.hpp"
#include "lib/text_trim.hpp"
#include "lib/unicode_text.hpp"
#include "lib/uuid.hpp"

namespace qd::gcal {

namespace {

// The form not in use is sent as null, not left out: an update is a PATCH, which merges, so an
// event turned from timed to all-day would otherwise keep its old dateTime beside the new date.
Result<OJson> time_object(std::int64_t ts, bool all_day) {
  OJson t = OJson::object();
  if (all_day) {
    QD_TRY_ASSIGN(const std::string date, ts_to_date_utc(ts));
    t["date"] = date;
    t["dateTime"] = nullptr;
    t["timeZone"] = nullptr;
  } else {
    QD_TRY_ASSIGN(const std::string at, ts_to_rfc3339_utc(ts));
    t["dateTime"] = at;
    t["date"] = nullptr;
  }
  return t;
}

void trim_texts(EventFields& f) {
  f.summary = trim_unicode_white_space(f.summary);
  f.description = trim_unicode_white_space(f.description);
  f.location = trim_unicode_white_space(f.location);
  f.color_id = trim_unicode_white_space(f.color_id);
}

// Google ignores the body's conferenceData unless conferenceDataVersion is 1, so this flag must go
// with the createRequest that gcal_event_body adds for the same add_meet.
net::FormPairs write_query(bool add_meet) {
  net::FormPairs q = {{"sendUpdates", "all"}};
  if (add_meet) q.emplace_back("conferenceDataVersion", "1");
  return q;
}

}  // namespace

OJson attendees_json(const std::vector<std::string>& addresses) {
  OJson out = OJson::array();
  for (const auto& a : addresses)
    if (a.find('@') != std::string::npos) out.push_back(OJson{{"email", a}});
  return out;
}

Result<OJson> gcal_event_body(const EventFields& f) {
  OJson body = OJson::object();
  body["summary"] = f.summary;
  QD_TRY_ASSIGN(body["start"], time_object(f.start_ts, f.all_day));
  QD_TRY_ASSIGN(body["end"], time_object(f.end_ts, f.all_day));
  if (!f.description.empty()) body["description"] = f.description;
  if (!f.location.empty()) body["location"] = f.location;
  if (OJson people = attendees_json(f.attendees); !people.empty())
    body["attendees"] = std::move(people);
  // The requestId is new for each body: Google takes a repeated one for the same conference
  // request and creates no second Meet.
  if (f.add_meet)
    body["conferenceData"] = {
        {"createRequest",
         {{"requestId", new_uuid_v4()}, {"conferenceSolutionKey", {{"type", "hangoutsMeet"}}}}}};
  if (!f.color_id.empty()) body["colorId"] = f.color_id;
  return body;
}

// The link is held by reference across the awaits, so the caller must keep it alive until the task
// ends; gcal_create_event does so with its own by-value copy.
rt::Task<Result<std::string>> gcal_insert_event(const GoogleLink& link, std::string calendar_id,
                                                EventFields f) {
  QD_CO_TRY_ASSIGN(OJson body, gcal_event_body(f));
  QD_CO_TRY_ASSIGN(std::string token, co_await gcal_access_token(link));
  std::string url = calendar_api_url({"calendars", calendar_id, "events"}, write_query(f.add_meet));
  QD_CO_TRY_ASSIGN(const Json answer,
                   co_await gcal_authorized_request(link, "POST", std::move(url), std::move(token),
                                                    std::move(body)));
  // The request has already succeeded here, so an answer without a string id gives an empty id,
  // not an error.
  const auto it = answer.is_object() ? answer.find("id") : answer.end();
  if (answer.is_object() && it != answer.end() && it->is_string()) co_return it->get<std::string>();
  co_return std::string();
}

rt::Task<Result<void>> gcal_create_event(GoogleLink link, std::string calendar_id, EventFields f) {
  trim_texts(f);
  std::string calendar = trim_unicode_white_space(calendar_id);
  QD_CO_TRY(co_await gcal_insert_event(link, std::move(calendar), std::move(f)));
  co_return Result<void>{};
}

rt::Task<Result<void>> gcal_update_event(GoogleLink link, std::string calendar_id,
                                         std::string event_id, EventFields f) {
  trim_texts(f);
  const std::string calendar = trim_unicode_white_space(calendar_id);
  const std::string event = trim_unicode_white_space(event_id);
  // Tested after trimming, so that spaces before the scheme do not hide a local calendar.
  if (calendar.starts_with(kLocalCalendarScheme))
    co_return AppError::calendar(
        "This event is in a calendar kept on this computer, not in Google Calendar.");
  QD_CO_TRY_ASSIGN(OJson body, gcal_event_body(f));
  QD_CO_TRY_ASSIGN(std::string token, co_await gcal_access_token(link));
  std::string url =
      calendar_api_url({"calendars", calendar, "events", event}, write_query(f.add_meet));
  QD_CO_TRY(co_await gcal_authorized_request(link, "PATCH", std::move(url), std::move(token),
                                             std::move(body)));
  co_return Result<void>{};
}

rt::Task<Result<void>> gcal_delete_event(GoogleLink link, std::string calendar_id,
                                         std::string event_id) {
  const std::string calendar = trim_unicode_white_space(calendar_id);
  const std::string event = trim_unicode_white_space(event_id);
  QD_CO_TRY_ASSIGN(std::string token, co_await gcal_access_token(link));
  // Copied before the token is moved into gcal_send, because quoted_answer needs it for the error
  // text.
  const std::vector<std::string> secrets = {token};
  std::string url =
      calendar_api_url({"calendars", calendar, "events", event}, {{"sendUpdates", "all"}});
  QD_CO_TRY_ASSIGN(const net::HttpResponse answer,
                   co_await gcal_send(link, "DELETE", std::move(url), std::move(token)));
  const long s = answer.status;
  // For example, 204 and 410 both end in success, while 403 becomes an error with the status and
  // the quoted answer.
  if ((s >= 200 && s <= 299) || s == 404 || s == 410) co_return Result<void>{};
  co_return AppError::calendar(net::status_text(s) + ": " + quoted_answer(answer.body, secrets));
}

}  // namespace qd::gcal
