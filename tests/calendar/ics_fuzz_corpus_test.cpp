// Replays the iCalendar fuzzer's seed corpus and every crash it found, each input whole and
// cut short.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/ics_reader_input.hpp"

namespace qd::test {
namespace {

TEST(IcsFuzzCorpus, EveryStoredInputRunsClean) {
  const std::filesystem::path dir = std::filesystem::path(QD_SOURCE_DIR) / "tests/corpus/ics";
  std::size_t n = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::ifstream f(e.path(), std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    const std::string data = s.str();
    SCOPED_TRACE(e.path().string());
    for (std::size_t len = 0; len < data.size(); len += 13)
      ics_reader_input(reinterpret_cast<const std::uint8_t*>(data.data()), len);
    ics_reader_input(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    ++n;
  }
  EXPECT_GT(n, 0u);
}

}  // namespace
}  // namespace qd::test
