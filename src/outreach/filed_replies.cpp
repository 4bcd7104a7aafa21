#include "outreach/filed_replies.hpp"

#include <algorithm>

#include "lib/ascii_text.hpp"
#include "lib/unicode_case.hpp"
#include "mail/account/folder_roles.hpp"
#include "mail/account/imap_session.hpp"
#include "mail/mime/message_body.hpp"
#include "mail/mime/mime_walk.hpp"
#include "mail/sync/delivery_report.hpp"
#include "mail/sync/envelope_record.hpp"
#include "outreach/personal_domains.hpp"
#include "outreach/reply_detection.hpp"

namespace qd {

namespace {

// The server reads a search day in its own zone, which may be ours less one.
constexpr std::int64_t kServerDaySlack = 86400;

// The last part of a folder's path.
std::string_view leaf(const imap::Folder& f) {
  std::string_view name = f.name;
  if (!f.delimiter.empty()) {
    if (auto at = name.rfind(f.delimiter); at != std::string_view::npos)
      name.remove_prefix(at + f.delimiter.size());
  }
  return name;
}

// The server's mark, else (when no folder has it) the plain English name.
bool is_drafts(const imap::Folder& f, bool marked) {
  if (marked) return f.kind == imap::FolderKind::Drafts;
  return ascii_iequals(leaf(f), "Drafts") || ascii_iequals(leaf(f), "Draft");
}

// One search: a group of addresses, from a day before the earliest of their last touches; no
// bound when one of them was never written to.
struct SearchGroup {
  std::vector<std::string> addresses;
  std::int64_t since = 0;
};

// Addresses of like dates share a search, so that one never written to leaves only its own
// group unbounded.
std::vector<SearchGroup> search_groups(std::vector<FiledAsk> asks, std::size_t per) {
  std::stable_sort(asks.begin(), asks.end(),
                   [](const FiledAsk& a, const FiledAsk& b) { return a.since > b.since; });
  std::vector<SearchGroup> out;
  per = std::max<std::size_t>(per, 1);
  for (std::size_t at = 0; at < asks.size(); at += per) {
    SearchGroup g;
    bool bounded = true;
    std::int64_t earliest = 0;
    for (std::size_t i = at; i < std::min(at + per, asks.size()); ++i) {
      g.addresses.push_back(asks[i].address);
      if (asks[i].since <= 0) bounded = false;
      earliest = earliest == 0 ? asks[i].since : std::min(earliest, asks[i].since);
    }
    if (bounded && earliest > kServerDaySlack) g.since = earliest - kServerDaySlack;
    out.push_back(std::move(g));
  }
  return out;
}

// The lead's own mail and its colleagues': FROM matches part of the field, so a company's
// "@domain" finds both; a personal domain's is asked by the address alone.
imap::SearchQuery group_query(const SearchGroup& g) {
  imap::SearchQuery q;
  for (const auto& a : g.addresses) {
    const std::string d = email_domain(a);
    std::string pattern = d.empty() || is_personal_mail_domain(d) ? a : "@" + d;
    if (std::find(q.from_any.begin(), q.from_any.end(), pattern) == q.from_any.end())
      q.from_any.push_back(std::move(pattern));
  }
  if (g.since > 0) q.since = g.since;
  return q;
}

// Only mail from exactly an asked address or from its company's domain is kept, as the inbox
// would give it to the reply rule; delivery reports go by the bounce rule instead.
void keep_found(const std::vector<imap::FetchedMessage>& got, const SearchGroup& g,
                const std::string& folder, std::uint32_t uid_validity, FiledMail& out) {
  for (const auto& m : got) {
    HeaderRecord r = envelope_to_record(m);
    std::string from = unicode_lower(r.from_addr);
    if (is_delivery_report(from, r.delivery_report)) continue;
    const std::string d = email_domain(from);
    const bool asked = std::any_of(g.addresses.begin(), g.addresses.end(), [&](const auto& a) {
      return a == from || (!d.empty() && !is_personal_mail_domain(d) && email_domain(a) == d);
    });
    if (!asked) continue;
    out.where.push_back({folder, uid_validity, m.uid});
    add_received_mail(out.mail, std::move(from), std::move(r.subject), r.date_ts,
                      static_cast<std::int64_t>(out.where.size() - 1), std::move(r.thread_root));
  }
}

void mark_unsearched(const std::vector<std::string>& addresses, const std::string& why,
                     FiledMail& out) {
  for (const auto& a : addresses) out.unsearched.try_emplace(a, why);
}

std::string folder_failure(const std::string& folder, const AppError& e) {
  return "the folder “" + folder + "” could not be searched (" + app_error_display(e) + ")";
}

std::vector<std::uint32_t> fetch_set(const std::vector<std::uint32_t>& uids, std::size_t at,
                                     std::size_t size) {
  return {uids.begin() + static_cast<std::ptrdiff_t>(at),
          uids.begin() + static_cast<std::ptrdiff_t>(std::min(at + size, uids.size()))};
}

// One request under its own time limit: past it the connection is closed and the request
// fails.
template <class T>
rt::Task<Result<T>> limited(imap::Client& client, std::chrono::milliseconds limit,
                            rt::Task<Result<T>> request) {
  imap::Client::Deadline deadline(client, limit);
  auto r = co_await std::move(request);
  co_return r;
}

// One group in one folder; the error that kept it from being searched.
rt::Task<Result<void>> search_group(imap::Client& client, const std::string& folder,
                                    std::uint32_t uid_validity, const SearchGroup& group,
                                    const FiledSearchLimits& lim, FiledMail& out) {
  imap::SearchQuery query = group_query(group);
  auto request = client.uid_search(folder, std::move(query));
  auto search = limited(client, lim.request, std::move(request));
  auto uids = co_await std::move(search);
  if (!uids) co_return std::move(uids).error();
  std::sort(uids->begin(), uids->end());
  uids->erase(std::unique(uids->begin(), uids->end()), uids->end());
  const std::size_t step = std::max<std::size_t>(lim.fetch_set, 1);
  for (std::size_t at = 0; at < uids->size(); at += step) {
    std::vector<std::uint32_t> set = fetch_set(*uids, at, step);
    auto fetch_request = client.uid_fetch(folder, std::move(set));
    auto fetch = limited(client, lim.request, std::move(fetch_request));
    auto got = co_await std::move(fetch);
    if (!got) co_return std::move(got).error();
    keep_found(*got, group, folder, uid_validity, out);
  }
  co_return Result<void>{};
}

// The delivery reports of one folder since `since` (the newest `fetch_set` of them), read
// with their bodies as the inbox's are stored: whoever sent one in the standard form, and
// whatever the mail system's daemon or postmaster wrote.
rt::Task<Result<void>> search_reports(imap::Client& client, const std::string& folder,
                                      std::uint32_t uid_validity, std::int64_t since,
                                      const FiledSearchLimits& lim, FiledMail& out) {
  std::vector<std::uint32_t> uids;
  imap::SearchQuery by_sender;
  by_sender.from_any = {"mailer-daemon", "postmaster"};
  by_sender.since = since;
  imap::SearchQuery by_form;
  by_form.header = {{"Content-Type", "report"}};
  by_form.since = since;
  for (auto* q : {&by_sender, &by_form}) {
    auto request = client.uid_search(folder, std::move(*q));
    auto search = limited(client, lim.request, std::move(request));
    auto found = co_await std::move(search);
    if (!found) co_return std::move(found).error();
    uids.insert(uids.end(), found->begin(), found->end());
  }
  std::sort(uids.begin(), uids.end());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  const std::size_t most = std::max<std::size_t>(lim.fetch_set, 1);
  if (uids.size() > most) uids.erase(uids.begin(), uids.end() - static_cast<std::ptrdiff_t>(most));
  if (uids.empty()) co_return Result<void>{};
  auto fetch_request = client.uid_fetch(folder, uids);
  auto fetch = limited(client, lim.request, std::move(fetch_request));
  auto got = co_await std::move(fetch);
  if (!got) co_return std::move(got).error();
  for (const auto& m : *got) {
    HeaderRecord r = envelope_to_record(m);
    if (!is_delivery_report(r.from_addr, r.delivery_report)) continue;
    auto peek_request = client.peek(folder, m.uid);
    auto peek = limited(client, lim.request, std::move(peek_request));
    auto raw = co_await std::move(peek);
    if (!raw) co_return std::move(raw).error();
    if (!*raw) continue;  // expunged meanwhile
    std::string text = r.subject;
    if (auto parsed = parse_mime_message(**raw)) {
      if (auto body = message_body_of(*parsed).text) text += " " + *body;
    }
    out.where.push_back({folder, uid_validity, m.uid});
    out.reports.push_back(
        {r.date_ts, std::move(text), static_cast<std::int64_t>(out.where.size() - 1), true});
  }
  co_return Result<void>{};
}

// The earliest last touch of the asks, a day early for the server's zone; none when none of
// them was written to (nothing of ours can have bounced).
std::optional<std::int64_t> reports_since(const std::vector<FiledAsk>& asks) {
  std::optional<std::int64_t> earliest;
  for (const auto& a : asks)
    if (a.since > 0) earliest = std::min(earliest.value_or(a.since), a.since);
  if (!earliest) return std::nullopt;
  return std::max<std::int64_t>(*earliest - kServerDaySlack, 1);
}

void unsearched_everywhere(const std::vector<FiledAsk>& asks, const std::string& why,
                           FiledMail& out) {
  for (const auto& a : asks) out.unsearched.try_emplace(a.address, why);
}

}  // namespace

std::vector<std::string> filed_reply_folders(const std::vector<imap::Folder>& folders) {
  const auto sent = sent_folder_in(folders);
  const bool drafts_marked = std::any_of(folders.begin(), folders.end(), [](const auto& f) {
    return f.kind == imap::FolderKind::Drafts;
  });
  std::vector<std::string> out;
  for (const auto& f : folders) {
    if (!f.selectable() || f.kind == imap::FolderKind::Inbox || ascii_iequals(f.name, "INBOX"))
      continue;
    if ((sent && f.name == *sent) || is_drafts(f, drafts_marked)) continue;
    out.push_back(f.name);
  }
  return out;
}

rt::Task<FiledMail> search_filed_mail_on(imap::Client& client, std::vector<FiledAsk> asks,
                                         FiledSearchLimits lim) {
  FiledMail out;
  if (asks.empty()) co_return out;
  auto list_request = client.list_folders();
  auto list = limited(client, lim.request, std::move(list_request));
  auto listed = co_await std::move(list);
  if (!listed) {
    unsearched_everywhere(
        asks, "the folders could not be listed (" + app_error_display(listed.error()) + ")", out);
    co_return out;
  }
  const std::vector<std::string> folders = filed_reply_folders(*listed);
  const std::optional<std::int64_t> since = reports_since(asks);
  const std::vector<SearchGroup> groups = search_groups(asks, lim.addresses_per_search);
  for (const std::string& folder : folders) {
    auto select_request = client.select(folder, true);
    auto select = limited(client, lim.request, std::move(select_request));
    auto selected = co_await std::move(select);
    if (!selected) {
      unsearched_everywhere(asks, folder_failure(folder, selected.error()), out);
      continue;
    }
    for (const SearchGroup& group : groups) {
      auto run = search_group(client, folder, selected->uid_validity, group, lim, out);
      auto done = co_await std::move(run);
      if (!done) mark_unsearched(group.addresses, folder_failure(folder, done.error()), out);
    }
    if (since) {
      auto run = search_reports(client, folder, selected->uid_validity, *since, lim, out);
      auto done = co_await std::move(run);
      if (!done) unsearched_everywhere(asks, folder_failure(folder, done.error()), out);
    }
  }
  std::stable_sort(out.reports.begin(), out.reports.end(),
                   [](const BounceReport& a, const BounceReport& b) { return a.date > b.date; });
  co_return out;
}

rt::Task<FiledMail> search_filed_mail(AccountRecord account, std::shared_ptr<CredentialStore> creds,
                                      std::vector<FiledAsk> asks, FiledSearchLimits lim) {
  FiledMail out;
  if (asks.empty()) co_return out;
  auto connect = build_imap_backend(std::move(account), std::move(creds), lim.client);
  auto client = co_await std::move(connect);
  if (!client) {
    unsearched_everywhere(
        asks, "the server could not be reached (" + app_error_display(client.error()) + ")", out);
    co_return out;
  }
  auto search = search_filed_mail_on(**client, std::move(asks), lim);
  out = co_await std::move(search);
  auto logout = (*client)->logout();
  co_await std::move(logout);
  co_return out;
}

}  // namespace qd
