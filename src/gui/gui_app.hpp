#pragma once
// Everything the running program holds on the main thread.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "gui/main_executor.hpp"
#include "gui/memory_trim.hpp"
#include "ipc/dispatcher.hpp"
#include "platform/app.hpp"
#include "platform/page_request.hpp"
#include "platform/single_instance.hpp"
#include "worker/background_worker.hpp"

typedef struct _AppIndicator AppIndicator;

namespace qd {

inline constexpr const char* kAppScheme = "quordesk";
inline constexpr const char* kStartUrl = "quordesk://app/index.html";

struct GuiApp {
  App app;
  GtkMainExecutor executor;
  std::unique_ptr<ipc::Dispatcher> dispatcher;
  std::unique_ptr<InstanceServer> instance;
  std::optional<std::filesystem::path> data_dir;
  WorkerConfig worker;          // the background worker's pauses (quick under automation)
  std::string bridge_token;     // known only to the script injected into the top frame
  GtkWidget* window = nullptr;  // the window labelled "main"
  WebKitWebView* view = nullptr;
  AppIndicator* indicator = nullptr;
  GtkWidget* tray_menu = nullptr;
  GtkWidget* tray_open = nullptr;
  GtkWidget* tray_quit = nullptr;
  std::optional<bool> tray_live;  // what the tray's title says of outreach
  QuietTrim trim;                 // after the page's commands have answered
};

// Shows the window, leaves the minimised state and takes the keyboard focus.
void bring_to_front(GuiApp& g);

}  // namespace qd
