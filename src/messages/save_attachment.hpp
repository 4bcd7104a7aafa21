#pragma once
// Saves an attachment into the user's Downloads folder under a name that is free there.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace qd {

inline constexpr std::size_t kMaxFileNameBytes = 255;

struct SaveAttachmentEnv {
  // Where the file goes; an error text ends the command with "no downloads dir: ...".
  std::function<Result<std::filesystem::path>()> downloads;
  // Hands the written file to the user's default application (never runs it).
  std::function<void(const std::filesystem::path&)> open_file;
};

// The program's own environment: the XDG Downloads folder and the desktop's default
// application for the file.
SaveAttachmentEnv default_save_attachment_env();

// The file name for try n (0: the cleaned name itself, else stem + " (n)" + extension), kept
// within 255 bytes by cutting the stem at a character boundary.
std::string numbered_file_name(std::string_view cleaned, std::uint64_t n);

// Decodes `data_b64` strictly, writes it to a new file (never replacing or following an
// existing entry) and returns the full path.
Result<std::string> save_attachment(std::string_view filename, std::string_view data_b64, bool open,
                                    const SaveAttachmentEnv& env);

}  // namespace qd
