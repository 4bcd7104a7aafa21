#pragma once
#include "gui/gui_app.hpp"

namespace qd {

// Creates the window labelled "main" with its web view, loading the start page.
void create_main_window(GuiApp& g);

}  // namespace qd
