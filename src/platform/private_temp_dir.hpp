#pragma once
// A folder of our own in the system's temporary folder for short-lived copies of other
// programs' files: made fresh (0700) for each use, removed with its contents when the object
// goes, whichever way the work ends.
#include <filesystem>
#include <string_view>

#include "lib/result.hpp"

namespace qd {

inline constexpr const char* kNotARegularFileText = "not a regular file";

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
  // fails with kNotARegularFileText, other failures with the system's error text (Other).
  Result<std::filesystem::path> copy_in(const std::filesystem::path& from,
                                        std::string_view name) const;

 private:
  explicit PrivateTempDir(std::filesystem::path p) : path_(std::move(p)) {}
  std::filesystem::path path_;
};

}  // namespace qd
