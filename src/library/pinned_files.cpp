#include "library/pinned_files.hpp"

#include "lib/record_codecs.hpp"
#include "library/row_lists.hpp"
#include "store/row_record.hpp"

namespace qd {

std::int64_t pinned_size_estimate(const std::string& data_b64) {
  return static_cast<std::int64_t>(data_b64.size() / 4 * 3 + data_b64.size() % 4 * 3 / 4);
}

Result<std::vector<PinnedFileDto>> list_pinned_files(sql::Connection& c) {
  return rows_skipping_unreadable(
      c, "SELECT id, filename, mime, size FROM pinned_files ORDER BY filename COLLATE NOCASE", {},
      sql::record_reader<PinnedFileDto>());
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
  return sql::query_record<AttachmentInput>(
      c, "SELECT filename, mime, data_b64 FROM pinned_files WHERE id=?1", {id});
}

}  // namespace qd
