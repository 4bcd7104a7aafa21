// The message body, attachment and attachment-text commands: each argument struct beside its
// body.
#include "ipc/commands/content.hpp"

#include "ipc/bind_all.hpp"
#include "ipc/common_args.hpp"
#include "platform/autostart.hpp"

namespace qd::ipc {

namespace {

// The fetch handed in, else the IMAP fetch with the program's credential store.
FetchRawMessage fetch_for(const FetchRawMessage& fetch, const Invocation& inv) {
  // Evaluated on each call, not at binding, so the default fetch uses the store registered at that
  // moment.
  return fetch ? fetch : default_fetch_raw_message(inv.app->credentials, inv.app->db());
}

Result<std::shared_ptr<Db>> registered_db(const Invocation& inv) {
  auto db = inv.app->db();
  // Turns a null handle into an error, so a caller that has checked the result can dereference it
  // without a second test.
  if (!db) return AppError::other("store not registered");
  return db;
}

}  // namespace

PdfExtractor default_pdf_extractor() {
  PdfExtractor ex;
  // When the executable's path cannot be found, program keeps its default and the extractor is
  // still returned.
  if (auto self = current_executable()) ex.program = *self;
  return ex;
}

void bind_content_commands_with(BodyRegistry& r, FetchRawMessage fetch, PdfExtractor pdf) {
  r.async<ById>("get_message",
                [fetch](Invocation& inv, const ById& a) -> rt::Task<Result<MessageDto>> {
                  auto db = registered_db(inv);
                  if (!db) co_return std::move(db).error();
                  // The first star opens the Result and gives the shared handle. Making the task
                  // in its own statement ends the temporary fetch before the wait begins; the
                  // local db keeps the store alive until the task is done.
                  auto task = get_message(*db, fetch_for(fetch, inv), a.id);
                  co_return co_await std::move(task);
                });
  r.async<ByMessage>(
      "message_attachments",
      [fetch](Invocation& inv,
              const ByMessage& a) -> rt::Task<Result<std::vector<FetchedAttachment>>> {
        auto db = registered_db(inv);
        if (!db) co_return std::move(db).error();
        auto task = message_attachments(*db, fetch_for(fetch, inv), a.account_id, a.folder, a.uid);
        co_return co_await std::move(task);
      });
  r.async<ByMessage>(
      "read_attachment_text",
      [fetch, pdf](Invocation& inv, const ByMessage& a) -> rt::Task<Result<std::string>> {
        auto db = registered_db(inv);
        if (!db) co_return std::move(db).error();
        auto task =
            read_attachment_text(*db, fetch_for(fetch, inv), pdf, a.account_id, a.folder, a.uid);
        co_return co_await std::move(task);
      });
}

void bind_content_commands(BodyRegistry& r) {
  bind_content_commands_with(r, {}, default_pdf_extractor());
}

}  // namespace qd::ipc
