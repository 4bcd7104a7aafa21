/*
 * Binds the commands for pinned files and message templates, all working on the database
 * connection alone. Saving or pinning replies with an id, deleting or unpinning with null, and the
 * lists go through their JSON helpers. A single pinned file is built into an object by hand, with
 * its content included.
 */
#include "ipc/bind_all.hpp"
#include "ipc/library/pinned_files.hpp"
#include "ipc/library/templates.hpp"

namespace qd::ipc {

void bind_library_commands(BodyRegistry& r) {
  r.sync("list_pinned_files", [](Invocation& inv) -> Result<OJson> {
    QD_TRY_ASSIGN(auto files, list_pinned_files(inv.conn()));
    return pinned_files_json(files);
  });
  r.sync("pin_file", [](Invocation& inv) -> Result<OJson> {
    const auto& a = inv.args;
    // Three strings in a row: swapping two of them would still compile, so keep the order in step
    // with pin_file.
    QD_TRY_ASSIGN(auto id,
                  pin_file(inv.conn(), a.text("filename"), a.text("mime"), a.text("dataB64")));
    return OJson(id);
  });
  r.sync("unpin_file", [](Invocation& inv) -> Result<OJson> {
    QD_TRY(unpin_file(inv.conn(), inv.args.i64("id")));
    return OJson(nullptr);
  });
  r.sync("get_pinned_file", [](Invocation& inv) -> Result<OJson> {
    QD_TRY_ASSIGN(auto f, get_pinned_file(inv.conn(), inv.args.i64("id")));
    OJson j = OJson::object();
    j["filename"] = f.filename;
    j["mime"] = f.mime;
    // The reply spells this key data_b64, while pin_file takes the same kind of content as
    // dataB64.
    j["data_b64"] = f.data_b64;
    return j;
  });
  r.sync("list_templates", [](Invocation& inv) -> Result<OJson> {
    QD_TRY_ASSIGN(auto list, list_templates(inv.conn()));
    return templates_json(list);
  });
  r.sync("save_template", [](Invocation& inv) -> Result<OJson> {
    const auto& a = inv.args;
    // An omitted id and an explicit null both arrive as an empty optional.
    QD_TRY_ASSIGN(auto id, save_template(inv.conn(), a.opt_i64("id"), a.text("name"),
                                         a.text("subject"), a.text("body")));
    return OJson(id);
  });
  r.sync("delete_template", [](Invocation& inv) -> Result<OJson> {
    QD_TRY(delete_template(inv.conn(), inv.args.i64("id")));
    return OJson(nullptr);
  });
}

}  // namespace qd::ipc
