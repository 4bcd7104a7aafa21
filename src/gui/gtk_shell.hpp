#pragma once
// The platform services with a window: links open with the window as their parent.
#include "gui/gui_app.hpp"
#include "platform/system_shell.hpp"

namespace qd {

class GtkShell : public SystemShell {
 public:
  GtkShell(GuiApp& g, std::optional<std::filesystem::path> data_dir, std::filesystem::path exe)
      : SystemShell(std::move(data_dir), std::move(exe)), g_(g) {}
  Result<void> open_uri(const std::string& url) override;

 private:
  GuiApp& g_;
};

}  // namespace qd
