#include "platform/notifier.hpp"

#include <libnotify/notify.h>

#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "lib/debug_log.hpp"
#include "lib/paths.hpp"
#include "platform/app_icon.hpp"
#include "platform/markup.hpp"

namespace qd {

namespace fs = std::filesystem;

namespace {

// libnotify keeps process-wide state; every call into it goes through this lock.
std::mutex& libnotify_mutex() {
  static std::mutex m;
  return m;
}

std::optional<fs::path> g_icon_path;  // set once by the identity registration

void register_identity(const std::optional<fs::path>& data_dir) {
  if (data_dir) {
    fs::path icon = *data_dir / kNotifyIconName;
    create_private_dir(*data_dir);
    auto bytes = logo_png_128();
    std::ofstream out(icon, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    g_icon_path = icon;  // known from here on, even when the write failed
  }
  bool ok;
  {
    std::lock_guard lk(libnotify_mutex());
    ok = notify_is_initted() || notify_init("QuorDesk");
  }
  if (ok) {
    debug_log("toast: identity registered as QuorDesk");
  } else {
    debug_log(
        "toast: could not register the notification identity — toasts will show the previous "
        "name and icon. libnotify could not be initialised");
  }
}

Result<void> show_now(const std::string& title, const std::string& body,
                      const std::optional<fs::path>& icon) {
  std::lock_guard lk(libnotify_mutex());
  std::string t = escape_markup(title);
  std::string b = escape_markup(body);
  std::string icon_text = icon ? icon->string() : std::string();
  NotifyNotification* n =
      notify_notification_new(t.c_str(), b.c_str(), icon ? icon_text.c_str() : nullptr);
  GError* err = nullptr;
  gboolean ok = notify_notification_show(n, &err);
  g_object_unref(n);
  if (!ok) {
    std::string text = err ? err->message : "the notification was not shown";
    if (err) g_error_free(err);
    return AppError::other("notification error: " + text);
  }
  return {};
}

}  // namespace

Result<void> show_notification(const std::optional<fs::path>& data_dir, const std::string& title,
                               const std::string& body, std::chrono::milliseconds wait) {
  static std::once_flag once;
  std::call_once(once, [&] { register_identity(data_dir); });

  auto done = std::make_shared<std::promise<Result<void>>>();
  auto answer = done->get_future();
  std::optional<fs::path> icon = g_icon_path;
  std::thread([done, title, body, icon] { done->set_value(show_now(title, body, icon)); }).detach();
  if (answer.wait_for(wait) != std::future_status::ready)
    return AppError::other("notification error: the notification service did not answer");
  return answer.get();
}

}  // namespace qd
