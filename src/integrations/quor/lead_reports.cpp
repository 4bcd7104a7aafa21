/*
 * Carries outreach progress from the local store to the two services. report_stages and
 * push_rejections send to the agents service through quor_agents_patch_lead; promote_replied_leads
 * and push_outreach_statuses maintain client and status rows at the engine. Each reads its whole
 * list under one short lock, lets go of it, and then sends the items one by one. The first three
 * write a success back to the lead or rejection, so an undelivered item comes up again in a later
 * run. push_outreach_statuses depends on the remote_id that promote_replied_leads stores.
 */
#include "integrations/quor/lead_reports.hpp"

#include <cstdio>

#include "integrations/quor/service_request.hpp"
#include "integrations/quor/session.hpp"
#include "lib/debug_log.hpp"
#include "store/row_readers.hpp"
#include "store/row_record.hpp"

// g++ 12 pairs the frame allocation of an awaited coroutine that it inlined with the wrong
// deallocation in this warning; the frames are allocated and freed by asio's own operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qd {

namespace {

// Counts the sent touches over all sequences of the lead. A stage that was never reported reads as
// an empty text, which differs from every real stage and so leads to a first report. A lead that
// was in the book before its import keeps its own source and is not selected.
constexpr std::string_view kStageCandidatesSql =
    "SELECT l.id AS id, l.quor_lead_id AS quor_lead_id, l.status AS status, "
    "COALESCE(l.quor_pushed_stage,'') AS quor_pushed_stage, "
    "(SELECT COUNT(*) FROM sequence_touches st JOIN sequences s ON s.id = st.sequence_id "
    "WHERE s.lead_id = l.id AND st.status = 'sent') AS sent "
    "FROM leads l WHERE l.source = 'quoragents' AND l.quor_lead_id IS NOT NULL";

// Takes at most 50 rejections a run. The others keep pushed=0 and wait for a later run; without an
// ORDER BY, the database chooses which come first.
constexpr std::string_view kUnpushedRejectionsSql =
    "SELECT id, quor_lead_id, reason, COALESCE(note,'') AS note FROM lead_rejections "
    "WHERE pushed=0 AND quor_lead_id IS NOT NULL AND quor_lead_id <> '' LIMIT 50";

// COALESCE matters for the outcome: NULL NOT IN (...) is not true in SQL, so leads without an
// outcome would drop out of the list. remote_id is left nullable, since its absence marks a lead
// that still needs a client.
constexpr std::string_view kPromotionCandidatesSql =
    "SELECT id, email, COALESCE(name,'') AS name, COALESCE(company,'') AS company, remote_id "
    "FROM leads WHERE status IN ('replied','booked') "
    "AND COALESCE(outcome,'') NOT IN ('not_interested','archived','lost')";

// Selects the leads that already have a client id. MAX gives NULL when no touch was sent, and the
// request then carries a null time.
constexpr std::string_view kPromotedLeadsSql =
    "SELECT l.remote_id AS remote_id, l.pathway AS pathway, l.status AS status, "
    "(SELECT COUNT(*) FROM sequence_touches t JOIN sequences s ON s.id=t.sequence_id "
    "WHERE s.lead_id=l.id AND t.status='sent') AS touches_sent, "
    "(SELECT MAX(t.sent_at) FROM sequence_touches t JOIN sequences s ON s.id=t.sequence_id "
    "WHERE s.lead_id=l.id AND t.status='sent') AS last_touch_at "
    "FROM leads l WHERE l.remote_id IS NOT NULL AND l.remote_id <> ''";

// A whole list under one short hold of the store.
template <class F>
auto read_locked(const QuorContext& ctx, F read)
    -> decltype(read(std::declval<sql::Connection&>())) {
  if (!ctx.db) return AppError::other("store not registered");
  auto guard = ctx.db->lock();
  if (!guard) return std::move(guard).error();
  // The lock ends when this returns, so the callback must hand back finished rows and nothing that
  // still uses the connection.
  return read(guard->conn());
}

// What follows a delivery: a failure only means it is delivered again next time.
void write_quietly(const QuorContext& ctx, std::string_view sql, const sql::Params& p) {
  if (!ctx.db) return;
  auto guard = ctx.db->lock();
  if (!guard) return;
  (void)guard->conn().execute(sql, p);
}

// The stage stored here is the one report_list compares with, which keeps an unchanged lead from
// being sent again.
void mark_stage_reported(const QuorContext& ctx, std::int64_t lead_id, const std::string& stage) {
  write_quietly(ctx, "UPDATE leads SET quor_pushed_stage=?1 WHERE id=?2", {stage, lead_id});
}

// Takes the rejection out of the next run's selection.
void mark_rejection_pushed(const QuorContext& ctx, std::int64_t rejection_id) {
  write_quietly(ctx, "UPDATE lead_rejections SET pushed=1 WHERE id=?1", {rejection_id});
}

// Storing the id has two effects: promote_replied_leads skips the lead from now on, and
// push_outreach_statuses starts to include it.
void set_client_id(const QuorContext& ctx, std::int64_t lead_id, const std::string& client_id) {
  write_quietly(ctx, "UPDATE leads SET remote_id=?1 WHERE id=?2", {client_id, lead_id});
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Moves the origin to 0000-03-01. Years counted from March have the leap day at their end, so it
  // does not shift the months before it. Day 0 becomes 719468, which is era 4 and day 135080 of
  // that era.
  z += 719468;
  // Division truncates toward zero, so negative values are shifted first to round down; -1 belongs
  // to era -1. An era is 400 years, or 146097 days.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. For day 135080 this is (135080 - 92 + 3 - 0) /
  // 365 = 369, so y becomes 369 + 1600 = 1969.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  // Day of the March-based year, from 0. In the example it is 135080 - (134685 + 92 - 3) = 306.
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Five months from March on have 153 days together, which lets one division find the month, with
  // March as 0. Day 306 gives month 10 and day 1, and the next lines turn month 10 into January.
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year but belong to the next civil one, so 1969
  // becomes 1970 and day 0 comes out as 1970-01-01.
  if (m <= 2) ++y;
}

std::string date_time_text(std::int64_t seconds) {
  std::int64_t days = seconds / 86400;
  std::int64_t rem = seconds % 86400;
  // Times before 1970 leave a negative remainder, so a day is borrowed: -1 second becomes day -1
  // and 86399 seconds, which prints as 1969-12-31T23:59:59.
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  std::int64_t y = 0;
  unsigned m = 0, d = 0;
  civil_from_days(days, y, m, d);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld", static_cast<long long>(y),
                m, d, static_cast<long long>(rem / 3600), static_cast<long long>(rem / 60 % 60),
                static_cast<long long>(rem % 60));
  return buf;
}

// A clock set in the context gives whole seconds, so its times print without a fraction; the
// system clock keeps its finer part.
std::chrono::system_clock::time_point stage_time(const QuorContext& ctx) {
  if (ctx.clock.now_fn)
    return std::chrono::system_clock::time_point(std::chrono::seconds(ctx.clock.now_unix()));
  return std::chrono::system_clock::now();
}

// Request bodies and the requests themselves are built outside the coroutines (g++ 12 and
// braced temporaries, see session.cpp).
Json stage_outreach(std::int64_t sent, const std::string& stage_at) {
  return Json{{"sent", sent}, {"reported_by", "durideda"}, {"stage_at", stage_at}};
}

// The time goes out as a number here, while stage_outreach sends it as text.
Json rejection_outreach(const UnpushedRejection& r, std::int64_t at) {
  return Json{{"rejected_by_outreach", true}, {"reason", r.reason}, {"note", r.note}, {"at", at}};
}

// Shared by the requests to both services, as the key and the token come from the session passed
// in.
ServiceRequest engine_request(const Session& s, std::string url) {
  ServiceRequest req;
  req.url = std::move(url);
  req.apikey = s.conn.anon_key;
  req.access_token = s.access_token;
  return req;
}

// The id goes into the filter without escaping, so the caller must have checked it, as
// quor_agents_patch_lead does. The filter limits the PATCH to that one lead, and "return=minimal"
// asks for no row in the answer.
ServiceRequest patch_request(const Session& s, const std::string& base, const std::string& id,
                             const std::string& stage, Json outreach) {
  ServiceRequest req = engine_request(s, base + "/rest/v1/leads?id=eq." + id);
  req.method = "PATCH";
  req.prefer = "return=minimal";
  req.json_body = Json{{"pipeline_stage", stage}, {"outreach", std::move(outreach)}};
  return req;
}

// Both values are escaped because an address may hold characters with a meaning in a query, such
// as "+" or "&".
ServiceRequest client_lookup_request(const Session& s, const std::string& base,
                                     const std::string& email) {
  return engine_request(s, base + "/rest/v1/clients?org_id=eq." +
                               escape_query_value(s.conn.org_id) + "&email=eq." +
                               escape_query_value(email) + "&select=id");
}

ServiceRequest client_create_request(const Session& s, const std::string& base,
                                     const RepliedLeadRow& lead) {
  ServiceRequest req = engine_request(s, base + "/rest/v1/clients");
  req.method = "POST";
  // Asks for the created row in the answer; create_client reads the new id from it.
  req.prefer = "return=representation";
  // A client needs some name, so the address stands in when the lead has no company.
  req.json_body = Json{{"org_id", s.conn.org_id},
                       {"name", lead.company.empty() ? lead.email : lead.company},
                       {"contact", lead.name},
                       {"email", lead.email},
                       {"source", "outreach"}};
  return req;
}

ServiceRequest status_request(const Session& s, const std::string& base,
                              const LeadProgressRow& lead, const std::string& now) {
  // The conflict target together with "merge-duplicates" makes this an insert or update by
  // client_id, so repeated runs renew one row per client.
  ServiceRequest req = engine_request(s, base + "/rest/v1/outreach_status?on_conflict=client_id");
  req.method = "POST";
  req.prefer = "resolution=merge-duplicates,return=minimal";
  // Stays null when no touch was sent or the stored time is not positive, so that 0 does not go
  // out as a date in 1970.
  Json last_touch = nullptr;
  if (lead.last_touch_at && *lead.last_touch_at > 0)
    last_touch = utc_seconds_text(*lead.last_touch_at);
  Json body = Json::object();
  body["org_id"] = s.conn.org_id;
  body["client_id"] = lead.remote_id;
  body["pathway"] = lead.pathway;
  body["status"] = lead.status;
  body["touches_sent"] = lead.touches_sent;
  body["last_touch_at"] = last_touch;
  body["replied_at"] = lead.replied ? last_touch : Json(nullptr);
  body["updated_at"] = now;
  req.json_body = std::move(body);
  return req;
}

// One stage still to be sent, with the local id for marking it and the service's id for addressing
// it.
struct StageReport {
  std::int64_t lead_id = 0;
  std::string quor_lead_id;
  std::string stage;
  std::int64_t sent = 0;
};

// The leads whose stage differs from the one Quor Agents last accepted.
std::vector<StageReport> report_list(const std::vector<StageCandidate>& rows) {
  std::vector<StageReport> out;
  for (const auto& r : rows) {
    auto stage = pipeline_stage_for_lead(r.status, r.sent);
    // No stage means there is nothing to tell yet. A lead last reported as "contacted" is skipped
    // while it stays there and listed again once its status is "replied".
    if (!stage || *stage == r.quor_pushed_stage) continue;
    StageReport report;
    report.lead_id = r.id;
    report.quor_lead_id = r.quor_lead_id;
    report.stage = std::move(*stage);
    report.sent = r.sent;
    out.push_back(std::move(report));
  }
  return out;
}

// The client of the lead at QuorEngine: found, or none. Every failure ends the run.
rt::Task<Result<std::optional<std::string>>> find_client(const QuorContext& ctx, const Conn& engine,
                                                         const RepliedLeadRow& lead) {
  auto session = co_await quor_refresh_session(ctx, engine);
  if (!session) co_return std::move(session).error();
  auto base = service_base(session->conn.url);
  if (!base) co_return std::move(base).error();
  ServiceRequest req = client_lookup_request(*session, *base, lead.email);
  auto answer = co_await send_service_request(ctx, std::move(req));
  if (!answer) co_return std::move(answer).error();
  auto rows = parse_service_list<IdRow>(answer->body);
  if (!rows) co_return std::move(rows).error();
  // An empty list is a valid answer meaning the client does not exist yet, which the caller takes
  // as the sign to create it. When several match, the first is used.
  if (rows->empty()) co_return std::optional<std::string>();
  co_return std::optional<std::string>(std::move(rows->front().id));
}

rt::Task<Result<std::string>> create_client(const QuorContext& ctx, const Conn& engine,
                                            const RepliedLeadRow& lead) {
  auto session = co_await quor_refresh_session(ctx, engine);
  if (!session) co_return std::move(session).error();
  auto base = service_base(session->conn.url);
  if (!base) co_return std::move(base).error();
  ServiceRequest req = client_create_request(*session, *base, lead);
  auto answer = co_await send_service_request(ctx, std::move(req));
  if (!answer) co_return std::move(answer).error();
  if (!is_success(*answer))
    co_return AppError::other(refused_text("QuorEngine rejected the new client", *answer));
  auto rows = parse_service_list<IdRow>(answer->body);
  if (!rows) co_return std::move(rows).error();
  // Without an id there is nothing to store on the lead, so this counts as a failure. The next run
  // looks the address up again before it creates a client.
  if (rows->empty()) co_return AppError::other("QuorEngine didn't return the new client id.");
  co_return std::move(rows->front().id);
}

rt::Task<Result<void>> push_status(const QuorContext& ctx, const Conn& engine,
                                   const LeadProgressRow& lead, const std::string& now) {
  auto session = co_await quor_refresh_session(ctx, engine);
  if (!session) co_return std::move(session).error();
  auto base = service_base(session->conn.url);
  if (!base) co_return std::move(base).error();
  ServiceRequest req = status_request(*session, *base, lead, now);
  auto answer = co_await send_service_request(ctx, std::move(req));
  if (!answer) co_return std::move(answer).error();
  if (!is_success(*answer))
    co_return AppError::other(refused_text("QuorEngine rejected the status update", *answer));
  co_return Result<void>();
}

}  // namespace

// The status outranks the count: "replied" gives "replied" even with 0 touches sent, and "bounced"
// gives "lost" even with 3. Other statuses give "contacted" from one sent touch on, and none
// before that.
std::optional<std::string> pipeline_stage_for_lead(const std::string& status,
                                                   std::int64_t sent_count) {
  if (status == "booked") return "meeting";
  if (status == "replied") return "replied";
  if (status == "bounced") return "lost";
  if (sent_count >= 1) return "contacted";
  return std::nullopt;
}

// Second 0 gives "1970-01-01T00:00:00Z".
std::string utc_seconds_text(std::int64_t seconds) {
  return date_time_text(seconds) + "Z";
}

std::string rfc3339_utc(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // Rounds down, not toward zero, so the fraction is not negative before 1970: half a second
  // before it splits into -1 second and 500000000 ns.
  const auto whole = floor<seconds>(t);
  const auto ns = duration_cast<nanoseconds>(t - whole).count();
  std::string out = date_time_text(whole.time_since_epoch().count());
  if (ns != 0) {
    char frac[32];
    // Uses the shortest of 3, 6 or 9 digits that loses nothing: 250000000 ns prints as ".250" and
    // 1500 ns as ".000001500". A whole second gets no fraction.
    if (ns % 1'000'000 == 0)
      std::snprintf(frac, sizeof frac, ".%03lld", static_cast<long long>(ns / 1'000'000));
    else if (ns % 1'000 == 0)
      std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(ns / 1'000));
    else
      std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(ns));
    out += frac;
  }
  return out + "+00:00";
}

// The context and the connection are held by reference, so they must outlive the task; the id,
// stage and outreach are its own.
rt::Task<Result<void>> quor_agents_patch_lead(const QuorContext& ctx, const Conn& agents,
                                              std::string lead_id, std::string stage,
                                              Json outreach) {
  // Checked before anything is sent, because patch_request puts the id into the address as it is.
  if (!is_service_id(lead_id)) co_return AppError::other("refusing a malformed QuorAgents lead id");
  auto session = co_await quor_refresh_session(ctx, agents);
  if (!session) co_return std::move(session).error();
  auto base = service_base(session->conn.url);
  if (!base) co_return std::move(base).error();
  ServiceRequest req = patch_request(*session, *base, lead_id, stage, std::move(outreach));
  auto answer = co_await send_service_request(ctx, std::move(req));
  if (!answer) co_return std::move(answer).error();
  if (!is_success(*answer))
    co_return AppError::other(refused_text("QuorAgents wouldn't record progress", *answer));
  co_return Result<void>();
}

// Fails as a whole only when the candidates cannot be read. A lead that cannot be delivered is
// logged and the loop goes on with the next.
rt::Task<Result<void>> report_stages(const QuorContext& ctx, const Conn& agents) {
  auto rows = read_locked(ctx, [](sql::Connection& c) {
    return sql::query_records<StageCandidate>(c, kStageCandidatesSql);
  });
  if (!rows) co_return std::move(rows).error();
  const std::vector<StageReport> reports = report_list(*rows);
  for (const StageReport& r : reports) {
    Json outreach = stage_outreach(r.sent, rfc3339_utc(stage_time(ctx)));
    auto task = quor_agents_patch_lead(ctx, agents, r.quor_lead_id, r.stage, std::move(outreach));
    auto done = co_await std::move(task);
    if (done) {
      // Marked after the service accepted it, not before, or a failed delivery would be lost. If
      // this write fails, the same stage is just sent once more.
      mark_stage_reported(ctx, r.lead_id, r.stage);
    } else {
      debug_log("quor: couldn't report " + r.quor_lead_id + " — " +
                app_error_display(done.error()));
    }
  }
  co_return Result<void>();
}

// Works like report_stages, with a fixed stage and a mark on the rejection in place of the lead.
rt::Task<Result<void>> push_rejections(const QuorContext& ctx, const Conn& agents) {
  auto rows = read_locked(ctx, [](sql::Connection& c) {
    return sql::query_records<UnpushedRejection>(c, kUnpushedRejectionsSql);
  });
  if (!rows) co_return std::move(rows).error();
  const std::string stage = "rejected";
  for (const UnpushedRejection& r : *rows) {
    // This is the time of the report, not of the rejection.
    Json outreach = rejection_outreach(r, ctx.clock.now_unix());
    auto task = quor_agents_patch_lead(ctx, agents, r.quor_lead_id, stage, std::move(outreach));
    auto done = co_await std::move(task);
    if (done) {
      mark_rejection_pushed(ctx, r.id);
    } else {
      debug_log("quor: couldn't report rejection " + r.quor_lead_id + " — " +
                app_error_display(done.error()));
    }
  }
  co_return Result<void>();
}

// Returns how many clients were created. Leads matched to a client that already existed are linked
// but not counted.
rt::Task<Result<std::int64_t>> promote_replied_leads(const QuorContext& ctx, const Conn& engine) {
  auto rows = read_locked(
      ctx, [](sql::Connection& c) { return replied_lead_rows(c, kPromotionCandidatesSql); });
  if (!rows) co_return std::move(rows).error();
  std::int64_t promoted = 0;
  for (const RepliedLeadRow& lead : *rows) {
    if (lead.remote_id && !lead.remote_id->empty()) continue;
    auto lookup = find_client(ctx, engine, lead);
    auto found = co_await std::move(lookup);
    // A failed lookup ends the run, since creating without knowing could make a second client. Ids
    // stored for earlier leads stay.
    if (!found) co_return std::move(found).error();
    std::string client_id;
    if (*found) {
      client_id = std::move(**found);
    } else {
      auto creation = create_client(ctx, engine, lead);
      auto created = co_await std::move(creation);
      if (!created) {
        debug_log("quor: create_client " + lead.email +
                  " failed: " + app_error_display(created.error()));
        // A failed creation concerns this lead alone; it keeps no remote_id and is tried again in
        // the next run.
        continue;
      }
      client_id = std::move(*created);
      ++promoted;
    }
    // Done for found and created clients alike. If the write fails, the next lookup by address can
    // find the client again.
    set_client_id(ctx, lead.id, client_id);
  }
  co_return promoted;
}

rt::Task<Result<std::int64_t>> push_outreach_statuses(const QuorContext& ctx, const Conn& engine) {
  auto rows =
      read_locked(ctx, [](sql::Connection& c) { return lead_progress_rows(c, kPromotedLeadsSql); });
  if (!rows) co_return std::move(rows).error();
  // Read once, so the rows of one run share the same updated_at.
  const std::string now = utc_seconds_text(ctx.clock.now_unix());
  std::int64_t accepted = 0;
  // Nothing records what was sent before, so each run sends the status of every lead in the list,
  // changed or not.
  for (const LeadProgressRow& lead : *rows) {
    auto task = push_status(ctx, engine, lead, now);
    auto done = co_await std::move(task);
    if (done) {
      // Counts the accepted updates; a failed one is logged and does not stop the others.
      ++accepted;
    } else {
      debug_log("quor: push_status " + lead.remote_id +
                " failed: " + app_error_display(done.error()));
    }
  }
  co_return accepted;
}

}  // namespace qd
