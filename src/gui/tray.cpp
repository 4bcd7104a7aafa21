#include "gui/tray.hpp"

#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <fstream>

#include "gui/tray_title.hpp"
#include "lib/debug_log.hpp"
#include "lib/paths.hpp"
#include "outreach/sequences.hpp"
#include "platform/app_icon.hpp"

namespace qd {

namespace {

// How often the title reads the store again: pausing, a finished sequence or a removed inbox
// change what is true without telling the tray.
constexpr guint kTitleRefreshSeconds = 10;

void on_open(GtkMenuItem*, gpointer data) {
  bring_to_front(*static_cast<GuiApp*>(data));
}
void on_quit(GtkMenuItem*, gpointer) {
  quit_now();
}

// The indicator takes its image from a file: the logo is written next to the store.
std::string tray_icon_file(const GuiApp& g) {
  if (!g.data_dir) return "mail-read";
  auto path = *g.data_dir / "quordesk-tray.png";
  auto png = logo_png_32();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  return out ? path.string() : std::string("mail-read");
}

// The title as the store has it now; nothing changes when the store cannot be had.
void refresh_title(GuiApp& g) {
  auto db = g.app.db();
  if (!db || !g.indicator) return;
  auto guard = db->lock();
  if (!guard) return;
  const bool live = outreach_live(guard->conn());
  guard->unlock();
  if (g.tray_live == live) return;
  g.tray_live = live;
  app_indicator_set_title(g.indicator, tray_title(live));
}

gboolean on_title_timer(gpointer data) {
  refresh_title(*static_cast<GuiApp*>(data));
  return G_SOURCE_CONTINUE;
}

}  // namespace

void quit_now() {
  _exit(0);
}

Result<void> build_tray(GuiApp& g) {
  GtkWidget* menu = gtk_menu_new();
  GtkWidget* open = gtk_menu_item_new_with_label("Open QuorDesk");
  GtkWidget* quit = gtk_menu_item_new_with_label("Quit — stops sending");
  if (!menu || !open || !quit) return AppError::other("could not build the tray menu");
  gtk_widget_set_name(open, "open");
  gtk_widget_set_name(quit, "quit");
  g_signal_connect(open, "activate", G_CALLBACK(on_open), &g);
  g_signal_connect(quit, "activate", G_CALLBACK(on_quit), &g);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), open);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), quit);
  gtk_widget_show_all(menu);

  AppIndicator* ind = app_indicator_new(kAppIdentifier, tray_icon_file(g).c_str(),
                                        APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!ind) return AppError::other("could not create the tray icon");
  app_indicator_set_title(ind, tray_title(false));
  app_indicator_set_menu(ind, GTK_MENU(menu));
  // No double-click exists for indicators: a middle click opens the window instead.
  app_indicator_set_secondary_activate_target(ind, open);
  app_indicator_set_status(ind, APP_INDICATOR_STATUS_ACTIVE);

  g.indicator = ind;
  g.tray_menu = menu;
  g.tray_open = open;
  g.tray_quit = quit;
  refresh_title(g);
  g_timeout_add_seconds(kTitleRefreshSeconds, on_title_timer, &g);
  return {};
}

}  // namespace qd
