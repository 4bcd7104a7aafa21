// Replays the fuzzer's seed corpus and every crash it found through the parser.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/imap_parser_input.hpp"

namespace qd::test {
namespace {

TEST(ImapParserCorpus, EveryStoredInputRunsClean) {
  const std::filesystem::path dir =
      std::filesystem::path(QD_SOURCE_DIR) / "tests/corpus/imap_response";
  std::size_t n = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::ifstream f(e.path(), std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    const std::string data = s.str();
    SCOPED_TRACE(e.path().string());
    imap_parser_input(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    ++n;
  }
  EXPECT_GT(n, 0u);
}

}  // namespace
}  // namespace qd::test
