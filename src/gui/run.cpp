#include "gui/run.hpp"

#include <glib-unix.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <source_location>

#include "gui/automation.hpp"
#include "gui/bridge.hpp"
#include "gui/gtk_shell.hpp"
#include "gui/gui_app.hpp"
#include "gui/tray.hpp"
#include "gui/window.hpp"
#include "lib/debug_log.hpp"
#include "lib/panic.hpp"
#include "lib/paths.hpp"
#include "platform/autostart.hpp"
#include "store/setup_store.hpp"
#include "worker/program.hpp"

namespace qd {

namespace {

[[noreturn]] void fatal(const std::string& message,
                        std::source_location loc = std::source_location::current()) {
  debug_log("PANIC: " + panic_report(loc, &message));
  _exit(101);
}

Result<void> setup(GuiApp& g) {
  // The background worker (refresh, outbox, sequences) starts with the store, first of the
  // three.
  QD_TRY(open_store_and_start(g.app, g.worker));
  debug_log("setup: db state managed");

  QD_TRY(build_tray(g));
  debug_log("setup: tray icon ready");
  debug_log("setup: done");
  return {};
}

gboolean run_setup(gpointer data) {
  auto& g = *static_cast<GuiApp*>(data);
  auto r = setup(g);
  if (!r) {
    fatal(setup_failure_message(r.error()));
  }
  return G_SOURCE_REMOVE;
}

void on_second_launch(GuiApp& g, Handoff) {
  debug_log("single-instance: second launch handed off to live window");
  bring_to_front(g);
}

// QD_TEST_PAGE_SCRIPT: a script the window test runs in the page after each load, as a
// hostile or careless page would.
void on_test_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  const char* path = std::getenv("QD_TEST_PAGE_SCRIPT");
  gchar* script = nullptr;
  if (!path || !g_file_get_contents(path, &script, nullptr, nullptr)) return;
  webkit_web_view_evaluate_javascript(view, script, -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
  g_free(script);
}

// Lets the window test drive a close request and the quit item without a window manager.
void install_test_hooks(GuiApp& g) {
  const char* on = std::getenv("QD_TEST_HOOKS");
  if (!on || std::strcmp(on, "1") != 0) return;
  if (g.view) g_signal_connect(g.view, "load-changed", G_CALLBACK(on_test_load_changed), nullptr);
  g_unix_signal_add(
      SIGUSR1,
      [](gpointer p) -> gboolean {
        auto& app = *static_cast<GuiApp*>(p);
        if (app.window) gtk_window_close(GTK_WINDOW(app.window));
        return G_SOURCE_CONTINUE;
      },
      &g);
  g_unix_signal_add(
      SIGUSR2,
      [](gpointer p) -> gboolean {
        auto& app = *static_cast<GuiApp*>(p);
        if (app.tray_quit) gtk_menu_item_activate(GTK_MENU_ITEM(app.tray_quit));
        return G_SOURCE_CONTINUE;
      },
      &g);
}

// Automated tests reach their local fakes and a quick worker; nothing changes otherwise.
void apply_automation_switches(GuiApp& g) {
  const auto s = automation_switches(std::getenv);
  if (!s.on) return;
  for (const auto& name : s.unreadable) debug_log("automation: " + name + " ignored (unreadable)");
  if (!s.connect_to.empty()) {
    g.app.endpoints.connect_to = s.connect_to;
    debug_log("automation: " + std::to_string(s.connect_to.size()) + " connect-to entries");
  }
  if (s.worker) {
    g.worker = *s.worker;
    debug_log("automation: worker period " + std::to_string(s.worker->period.count()) + " ms");
  }
}

}  // namespace

int run(int argc, char** argv) {
  restrict_umask();
  // Before the first log line: the log may be one an older version left readable by others.
  if (auto dir = app_data_dir()) make_private_tree(*dir);
  install_panic_hooks();
  debug_log("=== run() start ===");

  // Lives until the process exits; quitting never unwinds it.
  auto* g = new GuiApp;
  g->data_dir = app_data_dir();

  // Single instance first: a second copy hands over and leaves before anything else runs.
  if (g->data_dir) {
    auto claim = claim_single_instance(*g->data_dir, current_handoff(argc, argv));
    if (!claim) {
      debug_log("single-instance: unavailable, starting anyway — " + claim.error().text);
    } else if (!claim->server) {
      if (claim->delivered) return 0;
      debug_log("single-instance: the running copy holds the lock but took no hand-off");
      return 1;
    } else {
      if (claim->handoff_error)
        debug_log("single-instance: no hand-off from later launches — " + *claim->handoff_error);
      g->instance = std::move(claim->server);
    }
  }

  if (!gtk_init_check(&argc, &argv)) fatal("error while running DuriDeda: cannot open display");

  // Opener, notifications and start at login; the updater and restart come with the update
  // commands.
  auto exe = current_executable();
  if (!exe) fatal("error while running DuriDeda: " + exe.error().text);
  ProgramParts parts;
  parts.data_dir = g->data_dir;
  parts.main = &g->executor;
  parts.emit = [g](const std::string& event, OJson payload) {
    g->executor.post(
        [g, event, payload = std::move(payload)] { emit_to_page(*g, event, payload); });
  };
  parts.shell = std::make_shared<GtkShell>(*g, g->data_dir, *exe);
  assemble_app(g->app, std::move(parts));
  apply_automation_switches(*g);
  g->dispatcher = std::make_unique<ipc::Dispatcher>(g->app);

  if (g->instance) {
    g->instance->attach(nullptr, [g](Handoff h) { on_second_launch(*g, std::move(h)); });
  }
  create_main_window(*g);
  install_test_hooks(*g);
  g_idle_add(run_setup, g);
  gtk_main();
  return 0;
}

}  // namespace qd
