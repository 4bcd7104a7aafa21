// The Joplin notes commands: each argument struct beside its body.
#include "ipc/commands/notes.hpp"

#include "integrations/joplin/joplin_notes.hpp"
#include "ipc/bind_all.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qd::ipc {

namespace {

struct ConnectArgs {
  std::string token;
  std::optional<std::uint16_t> port;
  static constexpr auto args() {
    return std::tuple{arg("token", &ConnectArgs::token), arg("port", &ConnectArgs::port)};
  }
};

struct NotesArgs {
  std::optional<std::string> folder_id;
  static constexpr auto args() { return std::tuple{arg("folderId", &NotesArgs::folder_id)}; }
};

struct NoteArgs {
  std::string id;
  static constexpr auto args() { return std::tuple{arg("id", &NoteArgs::id)}; }
};

struct CreateNoteArgs {
  std::string title;
  std::string body;
  std::optional<std::string> parent_id;
  static constexpr auto args() {
    return std::tuple{arg("title", &CreateNoteArgs::title), arg("body", &CreateNoteArgs::body),
                      arg("parentId", &CreateNoteArgs::parent_id)};
  }
};

struct UpdateNoteArgs {
  std::string id;
  std::string title;
  std::string body;
  static constexpr auto args() {
    return std::tuple{arg("id", &UpdateNoteArgs::id), arg("title", &UpdateNoteArgs::title),
                      arg("body", &UpdateNoteArgs::body)};
  }
};

JoplinContext joplin_context(const App& app, const net::HttpLimits& limits) {
  return {app.credentials, app.endpoints.connect_to, limits};
}

}  // namespace

void bind_notes_commands_with(BodyRegistry& r, net::HttpLimits limits) {
  r.async<ConnectArgs>("joplin_connect", [limits](Invocation& inv, const ConnectArgs& a) {
    return joplin_connect(joplin_context(*inv.app, limits), a.token, a.port);
  });
  r.async("joplin_folders", [limits](Invocation& inv) {
    return joplin_list_folders(joplin_context(*inv.app, limits));
  });
  r.async<NotesArgs>("joplin_notes", [limits](Invocation& inv, const NotesArgs& a) {
    return joplin_notes(joplin_context(*inv.app, limits), a.folder_id);
  });
  r.async<NoteArgs>("joplin_note", [limits](Invocation& inv, const NoteArgs& a) {
    return joplin_note(joplin_context(*inv.app, limits), a.id);
  });
  r.async<CreateNoteArgs>("joplin_create_note", [limits](Invocation& inv, const CreateNoteArgs& a) {
    return joplin_create_note(joplin_context(*inv.app, limits), a.title, a.body, a.parent_id);
  });
  r.async<UpdateNoteArgs>("joplin_update_note", [limits](Invocation& inv, const UpdateNoteArgs& a) {
    return joplin_update_note(joplin_context(*inv.app, limits), a.id, a.title, a.body);
  });
}

void bind_notes_commands(BodyRegistry& r) {
  bind_notes_commands_with(r, {});
}

}  // namespace qd::ipc
