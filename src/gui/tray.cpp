#include "gui/tray.hpp"

#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <fstream>

#include "lib/debug_log.hpp"
#include "lib/paths.hpp"
#include "platform/app_icon.hpp"

namespace qd {

namespace {

constexpr const char* kTooltip = "QuorDesk — running, sequences active";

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
  app_indicator_set_title(ind, kTooltip);
  app_indicator_set_menu(ind, GTK_MENU(menu));
  // No double-click exists for indicators: a middle click opens the window instead.
  app_indicator_set_secondary_activate_target(ind, open);
  app_indicator_set_status(ind, APP_INDICATOR_STATUS_ACTIVE);

  g.indicator = ind;
  g.tray_menu = menu;
  g.tray_open = open;
  g.tray_quit = quit;
  return {};
}

}  // namespace qd
