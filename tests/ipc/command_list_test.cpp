#include "ipc/command_list.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace qd::ipc {
namespace {

// A command with a body declares its arguments once, in the struct bound beside the body;
// its table line keeps only the handles.
TEST(CommandList, BoundCommandsDeclareTheirArgumentsOnce) {
  EXPECT_EQ(arguments_declared_twice(), std::vector<std::string>{});
}

// The front end's wrappers are checked (ui/tests/shared/ipc.test.ts) against this file; it must
// match the back end. QD_UPDATE_COMMAND_LIST=1 rewrites it.
TEST(CommandList, FrontEndListMatchesTheBackEnd) {
  const std::string path = std::string(QD_SOURCE_DIR) + "/ui/tests/commands.json";
  const std::string expected = front_end_command_list();
  if (const char* update = std::getenv("QD_UPDATE_COMMAND_LIST"); update && *update == '1') {
    std::ofstream(path, std::ios::binary) << expected;
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), expected) << path << " is stale: run qd_tests with QD_UPDATE_COMMAND_LIST=1 "
                                 << "--gtest_filter=CommandList.* and commit the file";
}

TEST(CommandList, PageKindsOfSomeArguments) {
  const auto commands = declared_commands();
  const auto kinds_of = [&](std::string_view name) {
    std::vector<std::string> out;
    for (const auto& c : commands)
      if (c.name == name)
        for (const auto& a : c.args) out.push_back(std::string(a.key) + ":" + page_kind(a));
    return out;
  };
  EXPECT_EQ(kinds_of("update_account"),
            (std::vector<std::string>{"db:db", "accountId:i64", "input:record"}));
  EXPECT_EQ(kinds_of("save_template"), (std::vector<std::string>{"db:db", "id:opt_i64", "name:text",
                                                                 "subject:text", "body:text"}));
  EXPECT_EQ(kinds_of("activate_sequence"),
            (std::vector<std::string>{"db:db", "seqId:i64", "sendAts:i64_list"}));
  EXPECT_EQ(kinds_of("delete_bulk"), (std::vector<std::string>{"app:app", "refs:record_list"}));
}

}  // namespace
}  // namespace qd::ipc
