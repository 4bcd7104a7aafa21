#pragma once
// The hand-made .eml fixtures of the MIME tests (also the fuzzer's seed corpus).
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/run_task.hpp"

namespace qd::test {

inline std::filesystem::path eml_fixture_dir() {
  return std::filesystem::path(QD_SOURCE_DIR) / "tests" / "mail" / "mime" / "fixtures";
}

inline std::string read_eml(const std::string& name) {
  std::ifstream in(eml_fixture_dir() / name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace qd::test
