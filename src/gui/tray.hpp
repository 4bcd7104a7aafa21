#pragma once
#include "lib/result.hpp"
#include "gui/gui_app.hpp"

namespace qd {

// The tray icon with "Open QuorDesk" and "Quit — stops sending".
Result<void> build_tray(GuiApp& g);

// The quit item: the process ends at once with code 0, nothing drained.
[[noreturn]] void quit_now();

}  // namespace qd
