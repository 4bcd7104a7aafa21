/*
 * One call is one run of the tool: all requests go in as JSON lines on its standard input, and its
 * standard output is read back into a map. Both files stay in the caller's folder, and the next
 * call there overwrites them.
 */
#pragma once
// Runs IPC commands through the qd-invoke tool on the store under APPDATA; answers by id.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace qd::test {

inline std::map<int, nlohmann::json> invoke_tool(const std::filesystem::path& dir,
                                                 const std::vector<nlohmann::json>& requests) {
  const auto in = dir / "requests.jsonl";
  const auto out = dir / "answers.jsonl";
  {
    // The block closes the stream, so every request is on disk before the shell opens the file.
    std::ofstream f(in);
    for (const auto& r : requests) f << r.dump() << "\n";
  }
  const std::string cmd = "'" + std::string(QD_BINARY_DIR) + "/qd-invoke' < '" + in.string() +
                          "' > '" + out.string() + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::map<int, nlohmann::json> answers;
  std::ifstream f(out);
  for (std::string line; std::getline(f, line);) {
    // Parsing without exceptions turns a line that is no JSON into a non-object, skipped like an
    // answer without an integer id.
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_object() && j.contains("id") && j["id"].is_number_integer())
      answers[j["id"].get<int>()] = j;
  }
  return answers;
}

}  // namespace qd::test
