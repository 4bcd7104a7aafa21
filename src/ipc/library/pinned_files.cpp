#include "ipc/library/pinned_files.hpp"

#include "ipc/library/row_lists.hpp"

namespace qd {

std::int64_t pinned_size_estimate(const std::string& data_b64) {
  return static_cast<std::int64_t>(data_b64.size() / 4 * 3 + data_b64.size() % 4 * 3 / 4);
}

Result<std::vector<PinnedFileDto>> list_pinned_files(sql::Connection& c) {
  return rows_skipping_unreadable(
      c, "SELECT id, filename, mime, size FROM pinned_files ORDER BY filename COLLATE NOCASE", {},
      [](const sql::Row& r) -> Result<PinnedFileDto> {
        PinnedFileDto f;
        QD_TRY_ASSIGN(f.id, r.get<std::int64_t>(0));
        QD_TRY_ASSIGN(f.filename, r.get<std::string>(1));
        QD_TRY_ASSIGN(f.mime, r.get<std::string>(2));
        QD_TRY_ASSIGN(f.size, r.get<std::int64_t>(3));
        return f;
      });
}

Result<std::int64_t> pin_file(sql::Connection& c, const std::string& filename,
                              const std::string& mime, const std::string& data_b64) {
  QD_TRY(c.execute("INSERT INTO pinned_files (filename, mime, size, data_b64) VALUES (?1,?2,?3,?4)",
                   {filename, mime, pinned_size_estimate(data_b64), data_b64}));
  return c.last_insert_id();
}

Result<void> unpin_file(sql::Connection& c, std::int64_t id) {
  QD_TRY(c.execute("DELETE FROM pinned_files WHERE id=?1", {id}));
  return {};
}

Result<AttachmentInput> get_pinned_file(sql::Connection& c, std::int64_t id) {
  return c.query_row("SELECT filename, mime, data_b64 FROM pinned_files WHERE id=?1", {id},
                     [](const sql::Row& r) -> Result<AttachmentInput> {
                       AttachmentInput a;
                       QD_TRY_ASSIGN(a.filename, r.get<std::string>(0));
                       QD_TRY_ASSIGN(a.mime, r.get<std::string>(1));
                       QD_TRY_ASSIGN(a.data_b64, r.get<std::string>(2));
                       return a;
                     });
}

OJson pinned_files_json(const std::vector<PinnedFileDto>& files) {
  return rec::write_record_list(files);
}

}  // namespace qd
