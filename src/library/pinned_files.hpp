#pragma once
// Files the user keeps in the store to attach to mail again and again.
#include <cstdint>
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "lib/record_reader.hpp"
#include "lib/records.hpp"
#include "lib/result.hpp"
#include "store/sqlite.hpp"

namespace qd {

struct PinnedFileDto {
  std::int64_t id = 0;
  std::string filename;
  std::string mime;
  std::int64_t size = 0;
};

// By file name ignoring ASCII case; unreadable rows are left out.
Result<std::vector<PinnedFileDto>> list_pinned_files(sql::Connection& c);
// Stores the file as given; returns its id.
Result<std::int64_t> pin_file(sql::Connection& c, const std::string& filename,
                              const std::string& mime, const std::string& data_b64);
Result<void> unpin_file(sql::Connection& c, std::int64_t id);
Result<AttachmentInput> get_pinned_file(sql::Connection& c, std::int64_t id);

// The decoded size estimated from the Base64 length (padding not subtracted).
std::int64_t pinned_size_estimate(const std::string& data_b64);

}  // namespace qd

// Written to the page field by field, in this order.
QD_RECORD(qd::PinnedFileDto, "PinnedFileDto",
          {field("id", &PinnedFileDto::id), field("filename", &PinnedFileDto::filename),
           field("mime", &PinnedFileDto::mime), field("size", &PinnedFileDto::size)})
