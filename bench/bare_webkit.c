// A bare WebKitGTK window for the start-up benchmark's comparison: one GTK window, one web
// view, a small page. The page reports its first contentful paint and time origin through a
// script message; the launcher prints them as one JSON line and stays open (for the
// benchmark to read its memory) until it is ended, so the benchmark can place the paint
// against this process's start exactly as it does for the program.
//
//     bare_webkit            (under the same display and environment as the program)
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

static const char* kPage =
    "<!doctype html><html><head><meta charset='utf-8'><title>bare</title></head>"
    "<body style='margin:0;font:16px sans-serif'><h1>Inbox</h1><p>A small page.</p>"
    "<script>"
    "const send = (p) => window.webkit.messageHandlers.bare.postMessage("
    "  JSON.stringify({origin: performance.timeOrigin, paint: p}));"
    "const seen = performance.getEntriesByName('first-contentful-paint')[0];"
    "if (seen) send(seen.startTime); else new PerformanceObserver((l) => {"
    "  for (const e of l.getEntries()) if (e.name === 'first-contentful-paint') send(e.startTime);"
    "}).observe({type: 'paint', buffered: true});"
    "</script></body></html>";

static gboolean painted = FALSE;

static void on_report(WebKitUserContentManager* ucm, WebKitJavascriptResult* r, gpointer data) {
  (void)ucm;
  (void)data;
  JSCValue* v = webkit_javascript_result_get_js_value(r);
  char* text = jsc_value_to_string(v);
  printf("%s\n", text);
  fflush(stdout);
  g_free(text);
  painted = TRUE;
}

static gboolean give_up(gpointer data) {
  (void)data;
  if (painted) return G_SOURCE_REMOVE;
  fprintf(stderr, "bare_webkit: no paint within 60 s\n");
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-received::bare", G_CALLBACK(on_report), NULL);
  webkit_user_content_manager_register_script_message_handler(ucm, "bare");
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(ucm);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_widget_show_all(window);
  g_timeout_add_seconds(60, give_up, NULL);
  gtk_main();
  return 0;
}
