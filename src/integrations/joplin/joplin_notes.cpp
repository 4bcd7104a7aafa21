/*
 * Lists, opens, creates and updates notes over the Web Clipper's HTTP interface. Each command
 * first obtains the token and base address through joplin_access, then builds, sends and checks
 * its requests with the helpers of the connection code. Both listings share one paging loop and
 * differ in path, query, page cap and record builder. Creating a note without a notebook runs the
 * folder listing first. Errors are returned as soon as they occur, so a listing is never handed
 * out in part because a page failed.
 */
#include "integrations/joplin/joplin_notes.hpp"

// g++ 12 pairs the frame allocation of an awaited coroutine that it inlined with the wrong
// deallocation in this warning; the frames are allocated and freed by asio's own operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qd {

namespace {

constexpr std::string_view kFolderFields = "fields=id,title";
// Newest change first matters together with the page cap: when the cap cuts a listing short, the
// notes left out are those changed longest ago. The limit is written out here and has to agree
// with kJoplinNotesPerPage.
constexpr std::string_view kNoteListFields =
    "fields=id,title,parent_id,updated_time&order_by=updated_time&order_dir=DESC&limit=100";
constexpr std::string_view kNoteFields = "fields=id,title,parent_id,updated_time,body";

bool is_success(long status) {
  return status >= 200 && status <= 299;
}

AppError not_saved(long status) {
  return AppError::other("Joplin couldn't save the note (" + net::status_text(status) + ")");
}

AppError not_opened(long status) {
  return AppError::other("Joplin couldn't open the note (" + net::status_text(status) + ")");
}

// A blank notebook argument is none, as an empty one is.
std::optional<std::string> notebook_id(std::optional<std::string> id) {
  if (id && !is_joplin_id(*id)) id.reset();
  return id;
}

// Has the signature paged_listing expects of its builder, and keeps the listing free of bodies
// even if an answer carries one.
JoplinNote listed_note(const Json& item) {
  JoplinNote n = note_from_json(item);
  n.body.clear();
  return n;
}

// Reads pages 1, 2, ... of `path` until one lacks `has_more` true or `max_pages` are read.
// A page the service refuses (not 2xx) fails the listing as "Joplin couldn't list the
// {what} ({status})": an empty list would say the notebook is empty.
template <class T>
rt::Task<Result<std::vector<T>>> paged_listing(JoplinContext ctx, JoplinAccess access,
                                               std::string path, std::string_view query,
                                               std::string_view what, int max_pages,
                                               T (*make)(const Json&)) {
  std::vector<T> out;
  // With 250 notes at 100 a page, pages 1 and 2 say has_more and page 3 does not, so three
  // requests are made. Reaching max_pages is no error: what was read so far is returned.
  for (int page = 1; page <= max_pages; ++page) {
    const std::string q = std::string(query) + "&page=" + std::to_string(page);
    auto sending = joplin_send(joplin_request(ctx, "GET", joplin_url(access, path, q)));
    auto answer = co_await std::move(sending);
    if (!answer) co_return std::move(answer).error();
    if (!is_success(answer->status))
      co_return AppError::other("Joplin couldn't list the " + std::string(what) + " (" +
                                net::status_text(answer->status) + ")");
    auto doc = joplin_read_json(answer->body);
    if (!doc) co_return std::move(doc).error();
    // A page without an items array adds nothing, but its has_more still decides whether the loop
    // goes on.
    if (const Json* items = page_items(*doc))
      for (const auto& item : *items) {
        // One entry without an id discards the entries already collected, since it could be
        // neither opened nor saved.
        if (!has_joplin_id(item))
          co_return AppError::other("Joplin's list of the " + std::string(what) +
                                    " holds an entry without an id");
        out.push_back(make(item));
      }
    if (!page_has_more(*doc)) break;
  }
  co_return out;
}

// With the default handler dump throws on text that is not valid UTF-8; replace puts U+FFFD in
// place of the bad bytes, so the request can still be sent. The -1 keeps the JSON on one line.
std::string request_body(const OJson& j) {
  return j.dump(-1, ' ', false, OJson::error_handler_t::replace);
}

}  // namespace

rt::Task<Result<std::vector<JoplinFolder>>> joplin_list_folders(JoplinContext ctx) {
  auto reading = joplin_access(ctx);
  auto access = co_await std::move(reading);
  if (!access) co_return std::move(access).error();
  auto listing = paged_listing<JoplinFolder>(ctx, std::move(*access), "/folders", kFolderFields,
                                             "notebooks", kJoplinFolderPages, &folder_from_json);
  co_return co_await std::move(listing);
}

rt::Task<Result<std::vector<JoplinNote>>> joplin_notes(JoplinContext ctx,
                                                       std::optional<std::string> folder_id) {
  auto reading = joplin_access(ctx);
  auto access = co_await std::move(reading);
  if (!access) co_return std::move(access).error();
  folder_id = notebook_id(std::move(folder_id));
  // Encoding keeps the id a single path segment: a slash in it becomes %2F and cannot change which
  // resource is asked for.
  const std::string path =
      folder_id ? "/folders/" + net::url_encode(*folder_id) + "/notes" : std::string("/notes");
  auto listing = paged_listing<JoplinNote>(ctx, std::move(*access), path, kNoteListFields, "notes",
                                           kJoplinNotePages, &listed_note);
  co_return co_await std::move(listing);
}

rt::Task<Result<JoplinNote>> joplin_note(JoplinContext ctx, std::string id) {
  auto reading = joplin_access(ctx);
  auto access = co_await std::move(reading);
  if (!access) co_return std::move(access).error();
  // Unlike the listing query, kNoteFields asks for the body, so this is the call that fetches a
  // note's text.
  auto sending = joplin_send(joplin_request(
      ctx, "GET", joplin_url(*access, "/notes/" + net::url_encode(id), kNoteFields)));
  auto answer = co_await std::move(sending);
  if (!answer) co_return std::move(answer).error();
  if (!is_success(answer->status)) co_return not_opened(answer->status);
  auto doc = joplin_read_json(answer->body);
  if (!doc) co_return std::move(doc).error();
  // A note without an id could not be saved back.
  if (!has_joplin_id(*doc))
    co_return AppError::other("Joplin's answer to opening the note has no id");
  co_return note_from_json(*doc);
}

rt::Task<Result<std::string>> joplin_create_note(JoplinContext ctx, std::string title,
                                                 std::string body,
                                                 std::optional<std::string> parent_id) {
  std::string notebook = notebook_id(std::move(parent_id)).value_or("");
  auto reading = joplin_access(ctx);
  auto access = co_await std::move(reading);
  if (!access) co_return std::move(access).error();
  // The fallback uses joplin_list_folders, which reads the credentials again and fetches the pages
  // up to its cap, although only the first notebook is used. If the listing fails, the command
  // ends before anything is created.
  if (notebook.empty()) {
    auto listing = joplin_list_folders(ctx);
    auto folders = co_await std::move(listing);
    if (!folders) co_return std::move(folders).error();
    if (!folders->empty()) notebook = folders->front().id;
  }

  OJson note = OJson::object();
  note["title"] = title;
  note["body"] = body;
  // The member is left out rather than sent empty, so without a notebook the choice is left to
  // Joplin.
  if (!notebook.empty()) note["parent_id"] = notebook;
  auto sending =
      joplin_send(joplin_request(ctx, "POST", joplin_url(*access, "/notes"), request_body(note)));
  auto answer = co_await std::move(sending);
  if (!answer) co_return std::move(answer).error();
  if (!is_success(answer->status)) co_return not_saved(answer->status);
  // The service has already reported success here, so an error from this point on does not mean
  // that nothing was saved; repeating the call could create a second note.
  auto doc = joplin_read_json(answer->body);
  if (!doc) co_return std::move(doc).error();
  // Without it the note could never be opened or saved again from here.
  if (!has_joplin_id(*doc))
    co_return AppError::other(
        "Joplin's answer to saving the note has no id; look in Joplin whether it was saved");
  co_return json_str_field(*doc, "id");
}

rt::Task<Result<void>> joplin_update_note(JoplinContext ctx, std::string id, std::string title,
                                          std::string body) {
  auto reading = joplin_access(ctx);
  auto access = co_await std::move(reading);
  if (!access) co_return std::move(access).error();
  // Only the members sent are meant to change, so the notebook is not mentioned. A 2xx status is
  // enough for success, and the answer's body is not read.
  OJson note = OJson::object();
  note["title"] = title;
  note["body"] = body;
  auto sending = joplin_send(joplin_request(
      ctx, "PUT", joplin_url(*access, "/notes/" + net::url_encode(id)), request_body(note)));
  auto answer = co_await std::move(sending);
  if (!answer) co_return std::move(answer).error();
  if (!is_success(answer->status)) co_return not_saved(answer->status);
  co_return Result<void>{};
}

}  // namespace qd
