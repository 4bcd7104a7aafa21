// Lists the commands that still have no body. Building a command's body removes its name
// here, so the list shrinks visibly; a body that goes missing shows up as a new name.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "ipc/command_table.hpp"
#include "ipc/dispatcher.hpp"

namespace qd::ipc {
namespace {

const char* kNotImplementedYet =
    "";

TEST(UnimplementedCommands, PrintsTheRemainingList) {
  App app;
  Dispatcher d(app);
  const auto names = d.unimplemented_names();
  std::cout << "commands not implemented yet (" << names.size() << " of " << command_table().size()
            << "):\n";
  for (const auto& n : names) std::cout << "  " << n << "\n";

  std::vector<std::string> expected;
  std::istringstream in(kNotImplementedYet);
  for (std::string n; in >> n;) expected.push_back(n);
  EXPECT_EQ(names, expected);
}

}  // namespace
}  // namespace qd::ipc
