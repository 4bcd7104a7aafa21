#pragma once
// The page's way to the back end: window.__QUORDESK__ with invoke and listen.
#include <string>

#include "platform/app.hpp"
#include "gui/gui_app.hpp"

namespace qd {

// Injects the bridge script into the top frame and answers its messages through the
// dispatcher. Call before the page loads.
void install_bridge(GuiApp& g, WebKitUserContentManager* ucm);

// Pushes one event to the page; main thread only.
void emit_to_page(GuiApp& g, const std::string& event, const OJson& payload);

}  // namespace qd
