// Runs the built qd-invoke with requests on its standard input, as tests and benchmarks do.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace {

using Json = nlohmann::json;

// Feeds request lines to the built qd-invoke and checks its exit code and the JSON answers it
// prints. Each test passes its input to one helper, which runs the program in a shell with APPDATA
// pointing at a temporary folder and returns the parsed output in order. The tests cover
// malformed, incomplete and deeply nested requests, the order of answers, and command-line flags.
struct ToolRun {
  int exit_code = -1;
  std::vector<Json> lines;
};

// Requests and answers go through files in the data folder. The flags are spliced unquoted into
// the shell command ahead of the redirections, so a caller can pass several flags or a redirection
// of its own. An output line that isn't JSON makes the parse throw, which fails the calling test.
ToolRun run_qd_invoke(const std::filesystem::path& appdata, const std::string& input,
                      const std::string& flags = "") {
  const auto in = appdata / "requests.jsonl";
  const auto out = appdata / "answers.jsonl";
  // The temporary stream is closed at the end of this statement, so the whole input is on disk
  // before the program starts.
  std::ofstream(in) << input;
  const std::string cmd = "APPDATA='" + appdata.string() + "' '" QD_BINARY_DIR "/qd-invoke' " +
                          flags + " < '" + in.string() + "' > '" + out.string() + "'";
  ToolRun r;
  const int status = std::system(cmd.c_str());
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream o(out);
  for (std::string line; std::getline(o, line);) r.lines.push_back(Json::parse(line));
  return r;
}

TEST(QdInvoke, AnswersEveryLineThenExits) {
  qd::test::TempDir dir;
  const std::string input =
      "{\"id\":1,\"cmd\":\"ping\"}\n"
      "{\"id\":2,\"cmd\":\"Notify\",\"args\":{}}\n"
      "this is not json\n"
      "\n"
      "{\"id\":3,\"cmd\":\"list_messages\",\"args\":{}}\n"
      "{\"id\":4,\"cmd\":\"get_message\",\"args\":{\"id\":\"7\"}}\n"
      "{\"id\":5,\"cmd\":\"search_memories\",\"args\":{\"query\":[1,2],\"k\":-1}}\n"
      "{\"cmd\":\"app_version\"}\n"
      "{\"id\":\"six\"}\n";
  ToolRun r = run_qd_invoke(dir.path(), input);
  EXPECT_EQ(r.exit_code, 0);

  std::map<std::string, Json> by_id;
  int without_id = 0;
  for (const Json& l : r.lines) {
    ASSERT_TRUE(l.contains("id")) << l.dump();
    // Comparing the two booleans for inequality demands exactly one of ok and err.
    EXPECT_NE(l.contains("ok"), l.contains("err")) << l.dump();
    // Keys are the dumped JSON, so the number 1 is stored under 1 while the string six keeps its
    // quotes and is looked up with them.
    if (l["id"].is_null())
      ++without_id;
    else
      by_id[l["id"].dump()] = l;
  }
  // Nine lines go in and the blank one gets no answer, which leaves eight.
  ASSERT_EQ(r.lines.size(), 8u);
  EXPECT_EQ(without_id, 2);  // the broken line and the line without an id

  // Either answer passes, so the test holds whether or not ping is implemented.
  const Json& ping = by_id["1"];
  if (ping.contains("ok"))
    EXPECT_EQ(ping["ok"], "DuriDeda backend alive");
  else
    EXPECT_EQ(ping["err"], "not implemented yet: ping");
  EXPECT_EQ(by_id["2"]["err"], "Command Notify not found");
  EXPECT_EQ(by_id["3"]["err"],
            "invalid args `folder` for command `list_messages`: command list_messages missing "
            "required key folder");
  EXPECT_EQ(
      by_id["4"]["err"],
      "invalid args `id` for command `get_message`: invalid type: string \"7\", expected i64");
  EXPECT_EQ(by_id["5"]["err"],
            "invalid args `k` for command `search_memories`: invalid value: integer `-1`, "
            "expected usize");
  EXPECT_TRUE(by_id["\"six\""].contains("err"));

  // The store was set up in the data folder that APPDATA names.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "com.quordesk.app" / "durideda.db"));
}

TEST(QdInvoke, DeeplyNestedLinesGetAnErrorAndLaterLinesStillRun) {
  qd::test::TempDir dir;
  const auto deep = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  // Nesting is tried in args, in the id itself, and just past the limit: 129 arrays exceed 128
  // even before the enclosing objects are counted. The first and third lines carry plain ids, yet
  // their answers have a null id, because the line is refused as a whole.
  const std::string lines[] = {
      "{\"id\":1,\"cmd\":\"ping\",\"args\":" + deep(87000) + "}",
      "{\"id\":" + deep(50000) + ",\"cmd\":\"ping\"}",
      "{\"id\":3,\"cmd\":\"ping\",\"args\":{\"a\":" + deep(129) + "}}",
  };
  std::string input;
  for (const auto& l : lines) input += l + "\n";
  input += "{\"id\":4,\"cmd\":\"app_version\"}\n";
  ToolRun r = run_qd_invoke(dir.path(), input);
  EXPECT_EQ(r.exit_code, 0);
  ASSERT_EQ(r.lines.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(r.lines[i]["id"].is_null()) << r.lines[i].dump();
    EXPECT_EQ(r.lines[i]["err"], "invalid request line: nested deeper than 128 levels");
  }
  EXPECT_EQ(r.lines[3]["id"], 4);
  EXPECT_TRUE(r.lines[3].contains("ok"));
}

TEST(QdInvoke, SynchronousAnswersKeepInputOrder) {
  qd::test::TempDir dir;
  std::string input;
  // These requests lack the required folder key, so each is answered with an error; only the order
  // of the ids matters here.
  for (int i = 0; i < 50; ++i)
    input += "{\"id\":" + std::to_string(i) + ",\"cmd\":\"list_messages\",\"args\":{}}\n";
  ToolRun r = run_qd_invoke(dir.path(), input);
  EXPECT_EQ(r.exit_code, 0);
  ASSERT_EQ(r.lines.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(r.lines[static_cast<std::size_t>(i)]["id"], i);
}

TEST(QdInvoke, TasksFlagAndUnknownFlags) {
  qd::test::TempDir dir;
  ToolRun with_tasks = run_qd_invoke(dir.path(), "{\"id\":1,\"cmd\":\"app_version\"}\n", "--tasks");
  EXPECT_EQ(with_tasks.exit_code, 0);
  EXPECT_EQ(with_tasks.lines.size(), 1u);
  for (const char* flags : {"--nope", "--tasks --worker-period-ms 0",
                            "--tasks --worker-period-ms abc", "--tasks --worker-period-ms -5"}) {
    // Usage errors exit with 2 and print nothing on standard output; the message on standard error
    // is discarded to keep the test log readable.
    ToolRun refused = run_qd_invoke(dir.path(), "", std::string(flags) + " 2>/dev/null");
    EXPECT_EQ(refused.exit_code, 2) << flags;
    EXPECT_TRUE(refused.lines.empty()) << flags;
  }
}

}  // namespace
