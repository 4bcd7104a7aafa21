#pragma once
// Work for the main thread goes to the GTK main context.
#include "lib/runtime.hpp"

namespace qd {

class GtkMainExecutor : public rt::MainExecutor {
 public:
  void post(std::function<void()> fn) override;
};

}  // namespace qd
