// The reader on real-world files: the .ics samples Debian's python3-icalendar ships with its
// tests, read by ours and by that library (tests/calendar/icalendar_events.py) with
// Europe/Paris as the computer's zone. Events must agree field by field; every difference is
// listed below with its reason, and a listed difference that no longer shows fails too.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "calendar/ics_events.hpp"
#include "support/missing_tool.hpp"
#include "support/temp_dir.hpp"

namespace qd {
namespace {

using nlohmann::json;

const char* kSamples = "/usr/lib/python3/dist-packages/icalendar/tests";

struct Known {
  const char* file;
  const char* uid;    // "" for a difference of the whole file
  const char* field;  // "events" for the list as a whole
  const char* reason;
};

// Where the two readings differ, and why.
const Known kDifferences[] = {
    {"x_location.ics", "BFE33ADD-5553-48B5-B5A5-F9DA5CA4C393", "location",
     "escaped line breaks become blanks here: summaries and locations are single lines"},
    // Windows zone names, defined only by the file's own VTIMEZONE: the zone database does not
    // know them, so the times are read in the computer's zone (Paris here).
    {"timezone_same_start.ics",
     "040000008200E00074C5B7101A82E0080000000090E19664858ED20100000000000000", "start_ts",
     "TZID \"Pacific Standard Time\" is no zone name: read in the computer's zone"},
    {"timezone_same_start.ics",
     "040000008200E00074C5B7101A82E0080000000090E19664858ED20100000000000000", "end_ts",
     "the same for DTEND"},
    {"timezone_same_start_and_offset.ics", "blafoobar", "start_ts",
     "TZID \"Tokyo Standard Time\" is no zone name: read in the computer's zone"},
    {"timezone_same_start_and_offset.ics", "blafoobar", "end_ts", "the same for DTEND"},
    {"america_new_york.ics", "", "events",
     "the library refuses the file (an RRULE UNTIL without UTC); we read the event"},
    {"pacific_fiji.ics", "", "events",
     "the library fails on the file (an RDATE list in a VTIMEZONE); we read the event"},
};

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<json> library_reading(const std::vector<std::string>& files) {
  std::string cmd =
      "/usr/bin/python3 '" + std::string(QD_SOURCE_DIR) + "/tests/calendar/icalendar_events.py'";
  for (const auto& f : files) cmd += " '" + f + "'";
  std::vector<json> out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  std::string all;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) all.append(buf, n);
  ::pclose(p);
  std::istringstream lines(all);
  for (std::string line; std::getline(lines, line);) out.push_back(json::parse(line));
  return out;
}

json ours(const std::string& text) {
  json list = json::array();
  for (const auto& e : parse_ics_events(text))
    list.push_back({{"uid", e.uid},
                    {"summary", e.summary},
                    {"location", e.location},
                    {"start_ts", e.start_ts},
                    {"end_ts", e.end_ts},
                    {"all_day", e.all_day}});
  return list;
}

TEST(IcsRealData, AgreesWithPythonIcalendar) {
  if (!std::filesystem::exists(kSamples)) {
    QD_MISSING_TOOL("python3-icalendar (its samples " << kSamples << ")");
  }
  test::ScopedEnv tz("TZ", "Europe/Paris");
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(kSamples))
    if (e.path().extension() == ".ics") files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 10u);
  const auto theirs = library_reading(files);
  ASSERT_EQ(theirs.size(), files.size());

  std::set<std::string> seen;  // "file|uid|field" of the differences met
  std::size_t compared = 0;
  const auto expect_known = [&](const std::string& file, const std::string& uid,
                                const std::string& field, const std::string& detail) {
    for (const auto& k : kDifferences)
      if (file == k.file && uid == k.uid && field == k.field) {
        seen.insert(file + "|" + uid + "|" + field);
        return;
      }
    ADD_FAILURE() << file << " " << uid << ": " << field << " differs: " << detail;
  };

  for (const auto& reading : theirs) {
    const std::string path = reading["file"];
    const std::string file = std::filesystem::path(path).filename().string();
    const json mine = ours(slurp(path));
    if (reading.contains("error") || reading["events"].size() != mine.size()) {
      expect_known(
          file, "", "events",
          "library: " +
              (reading.contains("error") ? reading["error"].dump() : reading["events"].dump()) +
              " ours: " + mine.dump());
      continue;
    }
    for (std::size_t i = 0; i < mine.size(); ++i) {
      const json& a = mine[i];
      const json& b = reading["events"][i];
      for (const char* field : {"uid", "summary", "location", "start_ts", "end_ts", "all_day"}) {
        ++compared;
        if (a[field] != b[field])
          expect_known(file, b["uid"], field,
                       "ours " + a[field].dump() + ", library " + b[field].dump());
      }
    }
  }
  for (const auto& k : kDifferences)
    EXPECT_TRUE(seen.count(std::string(k.file) + "|" + k.uid + "|" + k.field))
        << "listed difference no longer seen: " << k.file << " " << k.uid << " " << k.field;
  EXPECT_GT(compared, 50u);
}

}  // namespace
}  // namespace qd
