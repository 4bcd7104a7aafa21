// The fuzzer's seed corpus through the fuzz body in the regular build.
#include <gtest/gtest.h>

#include <filesystem>

#include "../../../fuzz/mime_walk_body.hpp"
#include "support/eml_fixtures.hpp"

namespace qd {
namespace {

TEST(MimeFuzzCorpus, EverySeedRunsThrough) {
  int seeds = 0;
  for (const auto& e : std::filesystem::directory_iterator(test::eml_fixture_dir())) {
    if (e.path().extension() != ".eml") continue;
    SCOPED_TRACE(e.path().filename().string());
    const std::string raw = test::read_eml(e.path().filename().string());
    fuzz::exercise_mime_walk(raw);
    // Every prefix too: truncated mail is the commonest broken input.
    for (std::size_t n = 0; n < raw.size(); n += 7) fuzz::exercise_mime_walk(raw.substr(0, n));
    ++seeds;
  }
  EXPECT_GT(seeds, 0);
}

}  // namespace
}  // namespace qd
