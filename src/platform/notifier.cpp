/*
 * Queues notifications for a worker thread that shows them one at a time through libnotify. show
 * adds to the queue and starts the thread on first use; work takes the oldest entry, releases the
 * state lock while the service is called, then marks itself idle. Both sides meet in State, held
 * through shared_ptr so that a detached worker can outlive the Notifier.
 */
#include "platform/notifier.hpp"

#include <libnotify/notify.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "lib/debug_log.hpp"
#include "lib/paths.hpp"
#include "platform/app_icon.hpp"
#include "platform/markup.hpp"

namespace qd {

namespace fs = std::filesystem;

struct Notifier::State {
  // Set in the constructor before the worker exists and not changed later, so the worker reads
  // data_dir without the lock.
  std::optional<fs::path> data_dir;
  std::chrono::milliseconds patience;
  std::size_t capacity;
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::pair<std::string, std::string>> waiting;  // title, body; oldest first
  bool busy = false;                                        // one is with the service
  // Meaningful only while busy is true.
  std::chrono::steady_clock::time_point busy_since;
  bool stop = false;
};

namespace {

// libnotify keeps process-wide state; every call into it goes through this lock.
std::mutex& libnotify_mutex() {
  static std::mutex m;
  return m;
}

// The icon's path, known from here on even when its write failed.
std::optional<fs::path> register_identity(const std::optional<fs::path>& data_dir) {
  std::optional<fs::path> icon_path;
  if (data_dir) {
    fs::path icon = *data_dir / kNotifyIconName;
    create_private_dir(*data_dir);
    auto bytes = logo_png_128();
    std::ofstream out(icon, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    icon_path = icon;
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
  return icon_path;
}

Result<void> show_now(const std::string& title, const std::string& body,
                      const std::optional<fs::path>& icon) {
  // Held until the service answers, so the worker of a second Notifier would wait here too.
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

void work(const std::shared_ptr<Notifier::State>& st) {
  bool registered = false;
  std::optional<fs::path> icon;
  std::unique_lock lk(st->m);
  for (;;) {
    st->cv.wait(lk, [&] { return st->stop || !st->waiting.empty(); });
    // stop alone does not end the loop: entries still queued are taken first, and the thread
    // leaves once the queue is empty.
    if (st->waiting.empty()) return;
    auto [title, body] = std::move(st->waiting.front());
    st->waiting.pop_front();
    // Set under the same lock that took the entry out, so wait_idle cannot see an empty queue and
    // miss the entry on its way to the service.
    st->busy = true;
    st->busy_since = std::chrono::steady_clock::now();
    lk.unlock();
    if (!registered) {
      icon = register_identity(st->data_dir);
      registered = true;
    }
    if (auto shown = show_now(title, body, icon); !shown) debug_log("toast: " + shown.error().text);
    lk.lock();
    st->busy = false;
    st->cv.notify_all();
  }
}

}  // namespace

Notifier::Notifier(std::optional<fs::path> data_dir, std::chrono::milliseconds patience,
                   std::size_t capacity)
    : state_(std::make_shared<State>()) {
  state_->data_dir = std::move(data_dir);
  state_->patience = patience;
  state_->capacity = capacity;
}

Notifier::~Notifier() {
  {
    std::lock_guard lk(state_->m);
    state_->stop = true;
    state_->cv.notify_all();
  }
  // Idle means nothing is queued or with the service, and stop is already set, so the join below
  // does not wait on the service.
  const bool idle = wait_idle(state_->patience);
  if (!worker_.joinable()) return;
  if (idle) {
    worker_.join();
  } else {
    worker_.detach();  // it owns its share of the state and ends when the service answers
  }
}

bool Notifier::wait_idle(std::chrono::milliseconds limit) {
  std::unique_lock lk(state_->m);
  return state_->cv.wait_for(lk, limit, [&] { return !state_->busy && state_->waiting.empty(); });
}

Result<void> Notifier::show(std::string title, std::string body) {
  std::lock_guard lk(state_->m);
  // With a patience of 2000 ms, an entry held for 2500 ms makes new ones fail at once, while one
  // held for 1500 ms does not.
  if (state_->busy && std::chrono::steady_clock::now() - state_->busy_since > state_->patience)
    return AppError::other("notification error: the notification service did not answer");
  // The entry with the service has already left the queue: at capacity 8, eight can wait besides
  // it and the next is refused.
  if (state_->waiting.size() >= state_->capacity)
    return AppError::other(
        "notification error: too many notifications are waiting for the notification service");
  state_->waiting.emplace_back(std::move(title), std::move(body));
  // The lock is held here, so two first callers cannot both start a thread.
  if (!worker_.joinable()) worker_ = std::thread(work, state_);
  state_->cv.notify_all();
  return {};
}

}  // namespace qd
