// Lists the commands that still have no body; the list shrinks as their areas land.
#include <gtest/gtest.h>

#include <iostream>

#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"

namespace qd::ipc {
namespace {

TEST(UnimplementedCommands, PrintsTheRemainingList) {
  App app;
  Dispatcher d(app);
  const auto names = d.unimplemented_names();
  std::cout << "commands not implemented yet (" << names.size() << " of " << command_table().size()
            << "):\n";
  for (const auto& n : names) std::cout << "  " << n << "\n";
  // Every listed name is a real command, listed once, in table order.
  std::ptrdiff_t last = -1;
  for (const auto& n : names) {
    const auto i = find_command(n);
    EXPECT_GT(i, last) << n;
    last = i;
  }
}

}  // namespace
}  // namespace qd::ipc
