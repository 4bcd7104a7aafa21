#include "gui/window.hpp"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gui/automation.hpp"
#include "gui/bridge.hpp"
#include "gui/context_menu.hpp"
#include "gui/link_policy.hpp"
#include "gui/scheme.hpp"
#include "gui/window_fit.hpp"
#include "lib/debug_log.hpp"
#include "platform/app_icon.hpp"
#include "platform/desktop_services.hpp"
#include "platform/spelling.hpp"

namespace qd {

namespace {

// A link the user followed in a message body. The address is not logged: links in mail
// often carry personal tokens.
void open_followed_link(GuiApp& g, const char* uri) {
  if (!link_opens_outside(uri)) return;
  auto opened = open_external(g.app.shell.get(), uri);
  if (!opened) debug_log("window: a followed link did not open");
}

// Frames stay on the program's own origin (message bodies are inline documents); new
// windows are never opened.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(req);
    if (!uri || !navigation_allowed(uri)) {
      // The body frame runs no scripts, so a click on one of its links reaches no page
      // listener; it arrives here as the frame navigating itself, which never happens.
      if (uri &&
          webkit_navigation_action_get_navigation_type(action) ==
              WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
          webkit_navigation_action_is_user_gesture(action))
        open_followed_link(*static_cast<GuiApp*>(data), uri);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// Without a web process the view keeps its last frame and answers nothing: start the page
// again in a new one.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer) {
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                        ? "exceeded its memory limit"
                        : "was ended";
  debug_log(std::string("window: the page's web process ") + why + " — loading the page again");
  webkit_web_view_load_uri(view, kStartUrl);
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

// A close request only hides the window: the background work keeps running.
gboolean on_delete(GtkWidget* w, GdkEvent*, gpointer) {
  gtk_widget_hide(w);
  debug_log("window: hidden to tray — outreach keeps running");
  return TRUE;
}

void set_window_icon(GtkWindow* win) {
  auto png = logo_png_32();
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(win, pb);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
}

// The editor checks spelling in the languages of the user's locale.
void enable_spelling(WebKitWebContext* ctx) {
  std::vector<std::string> names;
  for (const gchar* const* n = g_get_language_names(); n && *n; ++n) names.emplace_back(*n);
  std::vector<std::string> langs = spelling_languages(names);
  std::vector<const gchar*> list;
  for (const auto& l : langs) list.push_back(l.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_spell_checking_languages(ctx, list.data());
  webkit_web_context_set_spell_checking_enabled(ctx, TRUE);
}

WebKitWebContext* make_context(GuiApp& g) {
  WebKitWebsiteDataManager* dm = nullptr;
  if (g.data_dir) {
    std::string data = (*g.data_dir / "webview" / "data").string();
    std::string cache = (*g.data_dir / "webview" / "cache").string();
    dm = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                         "base-cache-directory", cache.c_str(), nullptr);
  } else {
    dm = webkit_website_data_manager_new(nullptr);
  }
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(dm);
  g_object_unref(dm);
  // One page that never navigates, its files served from the program itself: a browser's
  // memory and back-forward caches only hold copies.
  webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_app_scheme(ctx);
  // Loading the dictionaries takes a while: after the page's processes have started.
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer c) -> gboolean {
        enable_spelling(WEBKIT_WEB_CONTEXT(c));
        return G_SOURCE_REMOVE;
      },
      g_object_ref(ctx), g_object_unref);
  return ctx;
}

// A WebDriver session drives the one main view: it is handed out for every new-window
// request of the session.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer view) {
  return WEBKIT_WEB_VIEW(view);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "QuorDesk");
  webkit_application_info_set_version(info, 1, 0, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), view);
  debug_log("window: automation session started");
}

// The fit on the monitor the window opens on: the primary one, else the first.
WindowFit first_window_fit_here() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return {};
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return {};
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  return first_window_fit(area.width, area.height);
}

}  // namespace

void bring_to_front(GuiApp& g) {
  if (!g.window) return;
  gtk_widget_show(g.window);
  gtk_window_deiconify(GTK_WINDOW(g.window));
  gtk_window_present(GTK_WINDOW(g.window));
}

void create_main_window(GuiApp& g) {
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(win, "main");
  gtk_window_set_role(GTK_WINDOW(win), "main");
  gtk_window_set_title(GTK_WINDOW(win), "QuorDesk");
  const WindowFit fit = first_window_fit_here();
  gtk_window_set_default_size(GTK_WINDOW(win), fit.width, fit.height);
  if (fit.maximize) gtk_window_maximize(GTK_WINDOW(win));
  GdkGeometry geo{};
  geo.min_width = kWindowMinWidth;
  geo.min_height = kWindowMinHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &geo, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(win), TRUE);
  set_window_icon(GTK_WINDOW(win));

  // White before the web view paints its first frame.
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window#main { background-color: #FFFFFF; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(win), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  WebKitWebContext* ctx = make_context(g);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  install_bridge(g, ucm);
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-javascript", TRUE, "javascript-can-access-clipboard", TRUE,
      "media-playback-requires-user-gesture", FALSE, "enable-developer-extras", FALSE,
      "enable-back-forward-navigation-gestures", FALSE, nullptr);
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  const bool automation = automation_requested(std::getenv("QD_AUTOMATION"));
  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm, "settings", settings,
      "website-policies", policies, "is-controlled-by-automation", automation, nullptr));
  if (automation) {
    webkit_web_context_set_automation_allowed(ctx, TRUE);
    g_signal_connect(ctx, "automation-started", G_CALLBACK(on_automation_started), view);
  }
  g_object_unref(policies);
  g_object_unref(settings);
  g_object_unref(ucm);
  g_object_unref(ctx);

  GdkRGBA white{1.0, 1.0, 1.0, 1.0};
  webkit_web_view_set_background_color(view, &white);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &g);
  g_signal_connect(view, "create", G_CALLBACK(on_create), &g);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &g);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), &g);

  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  g.window = win;
  g.view = view;
  webkit_web_view_load_uri(view, kStartUrl);
  gtk_widget_show_all(win);
  gtk_window_present(GTK_WINDOW(win));
}

}  // namespace qd
