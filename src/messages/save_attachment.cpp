#include "messages/save_attachment.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "lib/base64_strict.hpp"
#include "lib/paths.hpp"
#include "lib/unicode_text.hpp"
#include "lib/xdg_user_dirs.hpp"
#include "mail/mime/attachment_filename.hpp"

namespace qd {

namespace {

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

void open_with_default_app(const std::filesystem::path& file) {
  gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  if (!uri) return;
  // Launches whatever application the desktop associates with the file's type; the file
  // itself carries no execute permission and is never run.
  (void)g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
  g_free(uri);
}

std::string valid_utf8(const std::string& s) {
  gchar* v = g_utf8_make_valid(s.c_str(), static_cast<gssize>(s.size()));
  std::string out(v);
  g_free(v);
  return out;
}

}  // namespace

SaveAttachmentEnv default_save_attachment_env() {
  return SaveAttachmentEnv{downloads_dir, open_with_default_app};
}

std::string numbered_file_name(std::string_view cleaned, std::uint64_t n) {
  std::string_view stem = cleaned, ext;
  if (const auto dot = cleaned.rfind('.'); dot != std::string_view::npos && dot != 0) {
    stem = cleaned.substr(0, dot);
    ext = cleaned.substr(dot);
  }
  const std::string suffix = n == 0 ? "" : " (" + std::to_string(n) + ")";
  if (stem.size() + suffix.size() + ext.size() <= kMaxFileNameBytes)
    return std::string(stem) + suffix + std::string(ext);
  if (suffix.size() + ext.size() < kMaxFileNameBytes) {
    auto cut = utf8_prefix_within(stem, kMaxFileNameBytes - suffix.size() - ext.size());
    if (!cut.empty()) return std::string(cut) + suffix + std::string(ext);
  }
  // An extension that leaves no room for a stem is cut like the rest of the name.
  return std::string(utf8_prefix_within(cleaned, kMaxFileNameBytes - suffix.size())) + suffix;
}

Result<std::string> save_attachment(std::string_view filename, std::string_view data_b64, bool open,
                                    const SaveAttachmentEnv& env) {
  auto decoded = decode_base64_strict(data_b64);
  if (auto* err = std::get_if<Base64Error>(&decoded))
    return AppError::other("decode: " + err->message);
  const auto& bytes = std::get<std::vector<std::uint8_t>>(decoded);

  auto dir = env.downloads();
  if (!dir) return AppError::other("no downloads dir: " + dir.error().text);
  create_user_dir(*dir);  // a failure shows in the write below

  Fd dfd{::open(dir->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dfd.fd < 0) return AppError::other(std::string("write: ") + std::strerror(errno));

  const std::string cleaned = sanitize_attachment_filename(filename);
  std::string name;
  Fd out;
  for (std::uint64_t n = 0;; ++n) {
    name = numbered_file_name(cleaned, n);
    // Exclusive creation: an existing file, folder or symbolic link is never touched.
    out.fd =
        ::openat(dfd.fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out.fd >= 0) {
      ::fchmod(out.fd, user_file_mode());  // the user's umask, not the program's private one
      break;
    }
    if (errno != EEXIST) return AppError::other(std::string("write: ") + std::strerror(errno));
  }

  const auto fail = [&](int err) -> AppError {
    ::close(out.fd);
    out.fd = -1;
    ::unlinkat(dfd.fd, name.c_str(), 0);  // our own partial file
    return AppError::other(std::string("write: ") + std::strerror(err));
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t w = ::write(out.fd, bytes.data() + done, bytes.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<std::size_t>(w);
  }
  const int rc = ::close(out.fd);
  out.fd = -1;
  if (rc != 0) {
    const int err = errno;
    ::unlinkat(dfd.fd, name.c_str(), 0);
    return AppError::other(std::string("write: ") + std::strerror(err));
  }

  const std::filesystem::path full = *dir / name;
  if (open && env.open_file) env.open_file(full);
  return valid_utf8(full.string());
}

}  // namespace qd
