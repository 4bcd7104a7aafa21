#include "ipc/command_list.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "lib/json.hpp"

namespace qd::ipc {
namespace {

// A command with a body declares its arguments once, in the struct bound beside the body;
// its table line keeps only the handles.
TEST(CommandList, BoundCommandsDeclareTheirArgumentsOnce) {
  EXPECT_EQ(arguments_declared_twice(), std::vector<std::string>{});
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  return got.str();
}

// The page's contract and its TypeScript declarations are generated from the back end and
// committed; the front end's tests hold the page to them. QD_UPDATE_COMMAND_LIST=1 rewrites
// both.
TEST(CommandList, FrontEndContractMatchesTheBackEnd) {
  const std::string root = std::string(QD_SOURCE_DIR) + "/ui/";
  const std::pair<std::string, std::string> files[] = {
      {root + "tests/contract.json", contract_json()},
      {root + "src/shared/contract.ts", contract_typescript()},
  };
  const char* update = std::getenv("QD_UPDATE_COMMAND_LIST");
  for (const auto& [path, expected] : files) {
    if (update && *update == '1') std::ofstream(path, std::ios::binary) << expected;
    EXPECT_EQ(read_text(path), expected)
        << path << " is stale: run qd_tests with QD_UPDATE_COMMAND_LIST=1 "
        << "--gtest_filter=CommandList.* and commit the file";
  }
}

TEST(CommandList, EveryReachedTypeHasAShapeAndEveryRecordOneName) {
  EXPECT_EQ(contract_gaps().faults, std::vector<std::string>{});
}

// A body that built its own JSON would leave the page an answer of unknown shape.
TEST(CommandList, EveryCommandAnswersADescribedShape) {
  EXPECT_EQ(contract_gaps().unknown_answers, std::vector<std::string>{});
}

// Nested records come with their fields as the reader takes them; answers and events with
// the records they carry.
TEST(CommandList, ContractShapesOfSomeCommandsAndEvents) {
  const OJson c = OJson::parse(contract_json());
  const auto& cmds = c["commands"];
  EXPECT_EQ(cmds["mark_read_bulk"]["args"].dump(),
            R"({"refs":{"required":true,"type":{"list":{"record":"MsgRef"}}},)"
            R"("seen":{"required":true,"type":"bool"}})");
  EXPECT_EQ(cmds["mark_read_bulk"]["answer"].dump(), R"({"record":"BulkOutcome"})");
  EXPECT_EQ(cmds["mark_read"]["answer"].dump(), R"("null")");
  EXPECT_EQ(cmds["save_template"]["args"]["id"].dump(),
            R"({"required":false,"type":{"optional":"i64"}})");
  EXPECT_EQ(cmds["activate_sequence"]["args"]["sendAts"]["type"].dump(), R"({"list":"i64"})");
  EXPECT_EQ(cmds["list_messages"]["answer"].dump(), R"({"list":{"record":"MessageDto"}})");
  // Pairs go out as two-element arrays.
  EXPECT_EQ(cmds["embedding_progress"]["answer"].dump(), R"({"tuple":["i64","i64"]})");
  EXPECT_EQ(cmds["messages_needing_embedding"]["answer"].dump(),
            R"({"list":{"tuple":["i64","text"]}})");
  EXPECT_EQ(cmds["ai_embed"]["answer"].dump(), R"({"list":{"list":"f32"}})");
  EXPECT_EQ(cmds["check_update"]["answer"].dump(), R"({"optional":{"record":"ReleaseNote"}})");
  const auto& ref = c["records"]["MsgRef"]["fields"];
  EXPECT_EQ(ref["account_id"]["presence"], "required");
  EXPECT_EQ(ref["account_id"]["type"], "i64");
  EXPECT_EQ(ref["folder"]["type"], "text");
  EXPECT_EQ(c["records"]["SendInput"]["fields"]["attachments"]["type"].dump(),
            R"({"list":{"record":"AttachmentInput"}})");
  EXPECT_EQ(c["events"]["search-progress"].dump(),
            R"([{"record":"SearchProgress"},{"record":"SearchDone"}])");
  EXPECT_EQ(c["events"]["outbox-updated"].dump(), "[]");
  EXPECT_EQ(c["events"]["inbox-updated"].dump(), R"([{"record":"InboxUpdate"}])");
}

}  // namespace
}  // namespace qd::ipc
