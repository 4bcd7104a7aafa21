#pragma once
// A folder of our own in the system's temporary folder for short-lived copies of other
// programs' files: made fresh (0700) for each use, removed with its contents when the object
// goes, whichever way the work ends.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "lib/result.hpp"

namespace qd {

inline constexpr const char* kNotARegularFileText = "not a regular file";
inline constexpr const char* kFileTooLargeText = "the file is too large";

class PrivateTempDir {
 public:
  // "{temp folder}/{prefix}XXXXXX"; fails with the system's error text.
  static Result<PrivateTempDir> create(std::string_view prefix);

  PrivateTempDir(PrivateTempDir&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  PrivateTempDir& operator=(PrivateTempDir&&) = delete;
  PrivateTempDir(const PrivateTempDir&) = delete;
  ~PrivateTempDir();

  const std::filesystem::path& path() const { return path_; }

  // Copies `from` into the folder as `name`, a new file (0600) that is never reached through
  // a link. Only a regular file is read, and not through a link of its own: anything else
  // fails with kNotARegularFileText. A file larger than `max_bytes` fails with
  // kFileTooLargeText, before anything is copied (or once it grows past that while copied).
  // Other failures carry the system's error text (Other).
  Result<std::filesystem::path> copy_in(const std::filesystem::path& from, std::string_view name,
                                        std::uint64_t max_bytes) const;

 private:
  explicit PrivateTempDir(std::filesystem::path p) : path_(std::move(p)) {}
  std::filesystem::path path_;
};

}  // namespace qd
