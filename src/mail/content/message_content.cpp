#include "mail/content/message_content.hpp"

#include <limits>
#include <variant>

#include "lib/base64_strict.hpp"
#include "lib/text_trim.hpp"
#include "lib/unicode_text.hpp"
#include "mail/account/folder_validity.hpp"
#include "mail/account/imap_session.hpp"
#include "mail/account/user_words.hpp"
#include "mail/mime/charset.hpp"
#include "mail/mime/mime_walk.hpp"

// g++ 12 pairs the frame allocation of an awaited coroutine that it inlined with the wrong
// deallocation in this warning; the frames are allocated and freed by asio's own operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qd {

namespace {

Result<AccountRecord> load_account_locked(Db& db, std::int64_t account_id) {
  QD_TRY_ASSIGN(auto guard, db_lock(db));
  return load_account(guard.conn(), account_id);
}

// Fetches and parses; parsing a large message runs on the blocking pool.
rt::Task<Result<ParsedMessage>> fetch_parsed(FetchRawMessage fetch, AccountRecord account,
                                             std::string folder, std::int64_t uid) {
  auto fetched = co_await fetch(account, folder, uid);
  if (!fetched) co_return std::move(fetched).error();
  // The server holds no such UID in the folder it was stored under: another device moved or
  // deleted it since the last synchronisation.
  if (!fetched->has_value()) co_return AppError::gone(std::string(kMessageGone));
  auto parse = [raw = std::move(**fetched)] { return parse_mime_message(raw); };
  co_return co_await rt::blocking(std::move(parse));
}

Result<MessageDto> read_message(Db& db, std::int64_t id) {
  QD_TRY_ASSIGN(auto guard, db_lock(db));
  return guard.conn().query_row(
      std::string("SELECT ") + kMessageColumns + " FROM messages WHERE id = ?1", {id},
      message_from_row);
}

// The record as the write-back left the row.
void apply_body(MessageDto& m, MessageBody body) {
  m.body_text = std::move(body.text);
  m.body_html = std::move(body.html);
  if (!body.to_addrs.empty()) m.to_addrs = std::move(body.to_addrs);
  m.cc = std::move(body.cc);
  m.bcc = std::move(body.bcc);
  if (body.has_attach) m.has_attach = true;
}

// The peek over the account's cached connection. IMAP UIDs are 32-bit: a stored value
// outside that range names no message on the server.
rt::Task<Result<std::optional<std::string>>> fetch_over_imap(AccountRecord account,
                                                             std::shared_ptr<CredentialStore> creds,
                                                             std::shared_ptr<Db> db,
                                                             std::string folder, std::int64_t uid) {
  if (uid < 1 || uid > std::numeric_limits<std::uint32_t>::max())
    co_return std::optional<std::string>();
  std::optional<std::uint32_t> validity;
  if (db) {
    auto guard = db_lock(*db);
    if (!guard) co_return std::move(guard).error();
    auto stored = stored_uid_validity(guard->conn(), account.id, folder);
    if (!stored) co_return std::move(stored).error();
    validity = *stored;
  }
  auto fetch =
      imap_fetch_body(std::move(account), std::move(creds),
                      StoredFolder(std::move(folder), validity), static_cast<std::uint32_t>(uid));
  co_return co_await std::move(fetch);
}

rt::Task<Result<std::optional<std::string>>> peek_on(std::shared_ptr<imap::Client> client,
                                                     std::optional<std::uint32_t> validity,
                                                     std::chrono::milliseconds limit,
                                                     std::string folder, std::int64_t uid) {
  if (uid < 1 || uid > std::numeric_limits<std::uint32_t>::max())
    co_return std::optional<std::string>();
  const imap::Client::Deadline deadline(*client, limit);
  auto peek = client->peek(std::move(folder), static_cast<std::uint32_t>(uid), validity);
  co_return co_await std::move(peek);
}

bool ends_with_any(const std::string& lower, std::initializer_list<std::string_view> exts) {
  for (auto e : exts)
    if (lower.ends_with(e)) return true;
  return false;
}

}  // namespace

Result<void> store_message_body(Db& db, std::int64_t id, const MessageBody& body) {
  QD_TRY_ASSIGN(auto guard, db_lock(db));
  QD_TRY(guard.conn().execute(
      "UPDATE messages SET body_text = ?1, body_html = ?2, to_addrs = COALESCE(NULLIF(?3,''), "
      "to_addrs), cc = ?4, bcc = NULLIF(?7,''), has_attach = CASE WHEN ?6 THEN 1 ELSE has_attach "
      "END WHERE id = ?5",
      {body.text, body.html, body.to_addrs, body.cc, id, body.has_attach, body.bcc}));
  return {};
}

FetchRawMessage default_fetch_raw_message(std::shared_ptr<CredentialStore> creds,
                                          std::shared_ptr<Db> db) {
  return [creds = std::move(creds), db = std::move(db)](AccountRecord account, std::string folder,
                                                        std::int64_t uid) {
    return fetch_over_imap(std::move(account), creds, db, std::move(folder), uid);
  };
}

FetchRawMessage fetch_over_client(std::shared_ptr<imap::Client> client,
                                  std::optional<std::uint32_t> uid_validity,
                                  std::chrono::milliseconds limit) {
  return [client = std::move(client), uid_validity, limit](AccountRecord, std::string folder,
                                                           std::int64_t uid) {
    return peek_on(client, uid_validity, limit, std::move(folder), uid);
  };
}

rt::Task<std::size_t> store_fetched_bodies(std::shared_ptr<Db> db, FetchRawMessage fetch,
                                           AccountRecord account, std::string folder,
                                           std::vector<BodilessMessage> messages) {
  std::size_t stored = 0;
  for (const auto& m : messages) {
    auto task = load_message_body(fetch, account, folder, m.uid);
    auto body = co_await std::move(task);
    if (body && store_message_body(*db, m.id, *body)) ++stored;
  }
  co_return stored;
}

rt::Task<Result<MessageBody>> load_message_body(FetchRawMessage fetch, AccountRecord account,
                                                std::string folder, std::int64_t uid) {
  auto task = fetch_parsed(std::move(fetch), std::move(account), std::move(folder), uid);
  auto parsed = co_await std::move(task);
  if (!parsed) co_return std::move(parsed).error();
  co_return message_body_of(*parsed);
}

rt::Task<Result<MessageDto>> get_message(std::shared_ptr<Db> db, FetchRawMessage fetch,
                                         std::int64_t id) {
  auto row = read_message(*db, id);
  // A synchronisation took the row away since the list was read.
  if (!row && row.error().text == sql::kNoRows) co_return AppError::gone(std::string(kMessageGone));
  if (!row) co_return std::move(row).error();
  MessageDto m = std::move(row).value();
  if (m.body_text || m.body_html) co_return m;

  auto account = load_account_locked(*db, m.account_id);
  if (!account) co_return std::move(account).error();
  auto task = load_message_body(std::move(fetch), *account, m.folder, m.uid);
  auto body = co_await std::move(task);
  if (!body && imap::is_no_such_folder(body.error())) {
    co_return folder_gone_elsewhere(m.folder, *account);
  }
  if (!body) co_return std::move(body).error();
  auto stored = store_message_body(*db, id, *body);
  if (!stored) co_return std::move(stored).error();
  apply_body(m, std::move(body).value());
  co_return m;
}

rt::Task<Result<std::vector<FetchedAttachment>>> list_attachments(FetchRawMessage fetch,
                                                                  AccountRecord account,
                                                                  std::string folder,
                                                                  std::int64_t uid) {
  auto task = fetch_parsed(std::move(fetch), std::move(account), std::move(folder), uid);
  auto parsed = co_await std::move(task);
  if (!parsed) co_return std::move(parsed).error();
  auto list = [p = std::move(parsed).value()] { return attachments_of(p); };
  co_return co_await rt::blocking(std::move(list));
}

rt::Task<Result<std::vector<FetchedAttachment>>> message_attachments(std::shared_ptr<Db> db,
                                                                     FetchRawMessage fetch,
                                                                     std::int64_t account_id,
                                                                     std::string folder,
                                                                     std::int64_t uid) {
  auto account = load_account_locked(*db, account_id);
  if (!account) co_return std::move(account).error();
  auto task =
      list_attachments(std::move(fetch), std::move(account).value(), std::move(folder), uid);
  co_return co_await std::move(task);
}

std::string attachment_text(
    const std::vector<FetchedAttachment>& list,
    const std::function<std::optional<std::string>(std::string_view)>& pdf) {
  std::string out;
  for (const auto& a : list) {
    if (out.size() > kAttachmentTextLimit) break;
    std::string lower = a.filename;
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const bool is_text =
        a.mime.starts_with("text/") || ends_with_any(lower, {".txt", ".csv", ".md", ".json"});
    const bool is_pdf = !is_text && (a.mime == "application/pdf" || lower.ends_with(".pdf"));
    if (!is_text && !is_pdf) continue;
    auto decoded = decode_base64_strict(a.data_b64);
    if (!std::holds_alternative<std::vector<std::uint8_t>>(decoded)) continue;
    const auto& bytes = std::get<std::vector<std::uint8_t>>(decoded);
    const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::string text;
    if (is_text) {
      text = utf8_repaired(view);
    } else if (auto t = pdf(view)) {
      text = utf8_repaired(*t);
    }
    const std::string trimmed = trim_unicode_white_space(text);
    if (trimmed.empty()) continue;
    out += "\n\n[Attachment: " + a.filename + "]\n" + trimmed;
  }
  return std::string(code_point_prefix(out, kAttachmentTextLimit));
}

rt::Task<Result<std::string>> read_attachment_text(std::shared_ptr<Db> db, FetchRawMessage fetch,
                                                   PdfExtractor pdf, std::int64_t account_id,
                                                   std::string folder, std::int64_t uid) {
  auto task = message_attachments(db, std::move(fetch), account_id, std::move(folder), uid);
  auto list = co_await std::move(task);
  if (!list) co_return std::move(list).error();
  // PDFs are read by a child process; the wait for it stays off the run time's threads.
  auto read = [l = std::move(list).value(), pdf = std::move(pdf)] {
    return attachment_text(l,
                           [&pdf](std::string_view bytes) { return extract_pdf_text(pdf, bytes); });
  };
  co_return co_await rt::blocking(std::move(read));
}

}  // namespace qd
