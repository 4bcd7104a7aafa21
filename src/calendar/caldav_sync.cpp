#include "calendar/caldav_sync.hpp"

#include "calendar/caldav_href.hpp"
#include "calendar/calendar_store.hpp"
#include "calendar/ics_events.hpp"
#include "lib/debug_log.hpp"
#include "lib/text_trim.hpp"
#include "mail/account/account_record.hpp"
#include "mail/account/caldav_address.hpp"
#include "mail/account/mail_credentials.hpp"

namespace qd {

namespace {

constexpr std::int64_t kWindowBack = 2'592'000;    // 30 days
constexpr std::int64_t kWindowAhead = 10'368'000;  // 120 days

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& t : texts) {
    if (!out.empty()) out += '\n';
    out += t;
  }
  return out;
}

}  // namespace

Result<std::int64_t> store_dav_calendars(sql::Connection& c, std::int64_t account_id,
                                         const std::vector<DavCalendar>& calendars) {
  QD_TRY_ASSIGN(auto tx, sql::Transaction::begin(c, true));
  std::int64_t written = 0;
  for (const auto& cal : calendars) {
    const std::string url = caldav_local_url(account_id, cal.href);
    QD_TRY(c.execute(
        "INSERT INTO calendars (account_id, url, display_name, color, writable, last_synced) "
        "VALUES (?1,?2,?3,'#2BB3A3',0,strftime('%s','now')) ON CONFLICT(url) DO UPDATE SET "
        "account_id=excluded.account_id, display_name=excluded.display_name, "
        "last_synced=strftime('%s','now')",
        {account_id, url, cal.name}));
    QD_TRY_ASSIGN(const auto row_id,
                  c.query_scalar<std::int64_t>("SELECT id FROM calendars WHERE url=?1", {url}));
    for (const auto& e : parse_ics_events(joined(cal.calendar_data))) {
      if (is_dismissed(c, e.uid)) continue;
      QD_TRY(upsert_event(c, row_id, e));
      ++written;
    }
  }
  QD_TRY(tx.commit());
  return written;
}

rt::Task<Result<std::int64_t>> caldav_sync(TaskContext ctx, std::vector<std::string> connect_to,
                                           std::int64_t account_id, CaldavLimits limits) {
  QD_CO_TRY_ASSIGN(const auto db, context_store(ctx));
  if (!ctx.credentials) co_return AppError::keyring("the credential store is not available");
  AccountRecord account;
  {
    QD_CO_TRY_ASSIGN(auto guard, db->lock());
    QD_CO_TRY_ASSIGN(account, load_account(guard.conn(), account_id));
  }
  const std::string tag = "caldav_sync[" + std::to_string(account_id) + "]: ";
  const std::string user = trim_unicode_white_space(account.caldav_user);
  const std::string base = trim_unicode_white_space(account.caldav_url);
  // Saved before this check existed: refused before it is logged or asked.
  if (url_has_user_info(base)) co_return AppError::calendar(kCaldavAddressWithLoginText);

  CaldavSession session;
  session.limits = limits;
  session.deadline = std::chrono::steady_clock::now() + limits.run;
  session.connect_to = std::move(connect_to);
  session.login.user = user.empty() ? account.email : user;
  bool own_password = false;
  auto own = co_await keyring_get_password_async(ctx.credentials, caldav_secret_user(account_id));
  if (own) {
    session.login.password = std::move(*own);
    own_password = true;
  } else {
    QD_CO_TRY_ASSIGN(session.login.password,
                     co_await keyring_get_password_async(ctx.credentials, account.secret_ref));
  }
  // The login goes only to the server the user named: the given address's origin, else the
  // IMAP host's; a CalDAV password of its own also to the login's domain, never the mail one.
  const auto allowed = !base.empty() ? std::vector<std::string>{base}
                                     : discovery_candidates(account.imap_host,
                                                            own_password ? session.login.user : "");
  for (const auto& address : allowed) session.login.origins.push_back(url_origin(address));
  debug_log(tag + "login=" + session.login.user + " imap_host=" + account.imap_host +
            " base=" + (base.empty() ? "<auto-discover>" : base) + " (password from " +
            (own_password ? "caldav keychain" : "email login") + ")");

  const std::int64_t now = ctx.clock.now_unix();
  DavTarget target{base, account.imap_host, session.login.user, now - kWindowBack,
                   now + kWindowAhead};
  auto fetched = co_await fetch_dav_calendars(session, std::move(target));
  if (!fetched) {
    debug_log(tag + "fetch_calendars ERROR: " + app_error_display(fetched.error()));
    co_return std::move(fetched).error();
  }
  debug_log(tag + "fetch_calendars OK — " + std::to_string(fetched->size()) + " calendar(s)");
  for (const auto& why : session.refused) debug_log(tag + "  skipped a calendar " + why);
  for (const auto& cal : *fetched)
    debug_log(tag + "  • \"" + cal.name + "\" href=" + cal.href +
              " events=" + std::to_string(cal.calendar_data.size()));

  QD_CO_TRY_ASSIGN(auto guard, db->lock());
  QD_CO_TRY_ASSIGN(const std::int64_t written,
                   store_dav_calendars(guard.conn(), account_id, *fetched));
  debug_log(tag + "upserted " + std::to_string(written) + " event(s) across " +
            std::to_string(fetched->size()) + " calendar(s)");
  co_return written;
}

}  // namespace qd
