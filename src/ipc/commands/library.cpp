// The pinned-file and template commands: each argument struct beside its body.
#include "ipc/bind_all.hpp"
#include "ipc/common_args.hpp"
#include "library/pinned_files.hpp"
#include "library/templates.hpp"

namespace qd::ipc {

namespace {

struct PinFile {
  std::string filename;
  std::string mime;
  std::string data_b64;
  static constexpr auto args() {
    return std::tuple{arg("filename", &PinFile::filename), arg("mime", &PinFile::mime),
                      arg("dataB64", &PinFile::data_b64)};
  }
};

struct SaveTemplate {
  std::optional<std::int64_t> id;
  std::string name;
  std::string subject;
  std::string body;
  static constexpr auto args() {
    return std::tuple{arg("id", &SaveTemplate::id), arg("name", &SaveTemplate::name),
                      arg("subject", &SaveTemplate::subject), arg("body", &SaveTemplate::body)};
  }
};

}  // namespace

void bind_library_commands(BodyRegistry& r) {
  r.sync("list_pinned_files", [](Invocation& inv) { return list_pinned_files(inv.conn()); });
  r.sync<PinFile>("pin_file", [](Invocation& inv, const PinFile& a) {
    return pin_file(inv.conn(), a.filename, a.mime, a.data_b64);
  });
  r.sync<ById>("unpin_file", [](Invocation& inv, const ById& a) -> Result<void> {
    QD_TRY(unpin_file(inv.conn(), a.id));
    return {};
  });
  r.sync<ById>("get_pinned_file",
               [](Invocation& inv, const ById& a) { return get_pinned_file(inv.conn(), a.id); });
  r.sync("list_templates", [](Invocation& inv) { return list_templates(inv.conn()); });
  r.sync<SaveTemplate>("save_template", [](Invocation& inv, const SaveTemplate& a) {
    return save_template(inv.conn(), a.id, a.name, a.subject, a.body);
  });
  r.sync<ById>("delete_template", [](Invocation& inv, const ById& a) -> Result<void> {
    QD_TRY(delete_template(inv.conn(), a.id));
    return {};
  });
}

}  // namespace qd::ipc
