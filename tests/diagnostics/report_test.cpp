// The diagnostics report: redaction, the log tail, the layout, the report file and the
// support post against the local HTTPS fake.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "diagnostics/log_tail.hpp"
#include "diagnostics/redact.hpp"
#include "diagnostics/report.hpp"
#include "lib/base64_strict.hpp"
#include "support/http_fake.hpp"

namespace qd::diagnostics {
namespace {

using namespace std::chrono_literals;

TEST(DiagnosticsRedact, PlaceholdersTable) {
  struct Case {
    const char* in;
    const char* out;
    int count;
  };
  const Case cases[] = {
      {"from Bob@Example.com to bob@example.com and ann@x.org",
       "from [email #1] to [email #1] and [email #2]", 2},
      {"host me@localhost, @example.com, me@ and a@b",
       "host me@localhost, @example.com, me@ and a@b", 0},
      {"a@x.org@y.org next", "[email #1]@y.org next", 1},
      {"mail a@x.org. and a@x.org", "mail [email #1] and [email #2]", 2},
      {"ü+tag@mail.example.test!", "ü[email #1]!", 1},
      {"", "", 0},
  };
  for (const auto& c : cases) {
    auto r = redact_addresses(c.in);
    EXPECT_EQ(r.text, c.out) << c.in;
    EXPECT_EQ(r.addresses, c.count) << c.in;
  }
}

TEST(DiagnosticsLogTail, CutRulesAndLossyDecoding) {
  test::TempDir dir;
  const auto log = dir.path() / "log";
  EXPECT_EQ(read_log_tail(log), "(no log file yet)");

  // Each call truncates the file, and the temporary stream closes at the end of the statement, so
  // the bytes are on disk before the next read.
  auto write = [&](const std::string& bytes) { std::ofstream(log, std::ios::binary) << bytes; };
  // 600,000 bytes of 100-byte lines: the tail starts at a line within the last 524,288.
  std::string lines;
  for (int i = 0; i < 6000; ++i) {
    char head[16];
    // Six characters here, 93 of filler and the line feed make 100 bytes, which lets the first
    // kept line be worked out below.
    std::snprintf(head, sizeof head, "%05d ", i);
    lines += head + std::string(93, 'x') + "\n";
  }
  write(lines);
  std::string tail = read_log_tail(log);
  EXPECT_LE(tail.size(), kLogTailBytes);
  EXPECT_EQ(tail.substr(0, 6), "00758 ");  // (600000 - 524288) / 100 rounded up
  EXPECT_EQ(tail.back(), '\n');

  // A file of exactly the limit is returned whole, even though it has no line feed to start from.
  const std::string exact(kLogTailBytes, 'a');
  write(exact);
  EXPECT_EQ(read_log_tail(log), exact);

  // The cut falls inside "é" (2 bytes) and no line feed follows: the next whole character.
  std::string no_lf = std::string(100, 'a') + std::string(kLogTailBytes / 2, '\0');
  no_lf.clear();
  for (std::size_t i = 0; i < kLogTailBytes / 2 + 10; ++i) no_lf += "\xc3\xa9";
  no_lf = "z" + no_lf;  // odd length: the cut lands on a continuation byte
  write(no_lf);
  tail = read_log_tail(log);
  EXPECT_EQ(tail.substr(0, 2), "\xc3\xa9");
  // With two-byte characters only, an even size shows that no half character was kept.
  EXPECT_EQ(tail.size() % 2, 0u);

  // The byte 0xff never occurs in UTF-8, so it becomes U+FFFD, the three bytes EF BF BD. The file
  // is short, so its first line stays.
  write("good line\nbad \xff byte\n");
  EXPECT_EQ(read_log_tail(log), "good line\nbad \xef\xbf\xbd byte\n");
}

TEST(DiagnosticsReport, GoldenLayout) {
  test::TempDir dir;
  std::ofstream(dir.path() / "durideda-debug.log") << "1700000000 login me@example.test ok\n";
  {
    // The inner scope closes the file, so its full size is visible when the report is built.
    std::ofstream db(dir.path() / "durideda.db", std::ios::binary);
    // The report divides by 1,048,576 though it prints "MB": 1,572,864 bytes give 1.5.
    db << std::string(1572864, '\0');  // 1.5 MiB
  }
  // The inbox and message counts are passed in; the file of zeros only supplies the store size.
  const auto r = build_diagnostics_report(dir.path(), {2, 345}, 1700000123);
  EXPECT_EQ(r.generated, 1700000123);
  EXPECT_EQ(r.text,
            "QuorDesk diagnostics\n"
            "====================\n"
            "version      " QD_VERSION
            "\n"
            "os           linux x86_64\n"
            "generated    1700000123 (unix)\n"
            "inboxes      2\n"
            "messages     345\n"
            "store size   1.5 MB\n"
            "addresses redacted in the log below: 1\n"
            "\n"
            "This report contains no message bodies, no subjects and no passwords.\n"
            "Every email address has been replaced with a placeholder.\n"
            "\n"
            "---- activity log (most recent last) ----\n"
            "1700000000 login [email #1] ok\n");

  test::TempDir empty;
  // Default counts print as -1, a missing store as 0.0 MB, and a time before 1970 as 0.
  const auto bare = build_diagnostics_report(empty.path(), {}, -5);
  EXPECT_NE(bare.text.find("inboxes      -1\nmessages     -1\nstore size   0.0 MB\n"
                           "addresses redacted in the log below: 0\n"),
            std::string::npos);
  EXPECT_NE(bare.text.find("generated    0 (unix)"), std::string::npos);
  EXPECT_TRUE(bare.text.ends_with("----\n(no log file yet)"));
}

mode_t mode_of(const std::filesystem::path& p) {
  // lstat does not follow links, so a link left in place would fail the S_ISREG check below. If
  // the call fails, the zeroed struct gives mode 0, which matches no expectation.
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode;
}

TEST(DiagnosticsReportFile, PrivateReplacingFilesAndLinks) {
  test::TempDir dir;
  Report r{"first", 1700000000};
  const auto name = dir.path() / "QuorDesk-diagnostics-1700000000.txt";
  // An older file readable by others stands in the way, to show that the report does not inherit
  // its mode.
  std::ofstream(name) << "old";
  ::chmod(name.c_str(), 0644);
  auto p = write_report_file(dir.path(), r);
  ASSERT_TRUE(p) << p.error().text;
  EXPECT_EQ(*p, name);
  EXPECT_EQ(mode_of(name) & 07777, 0600u);
  EXPECT_EQ(test::read_file(name), "first");

  // Two saves within one second: the same name, the second replaces the first.
  r.text = "second";
  ASSERT_TRUE(write_report_file(dir.path(), r));
  EXPECT_EQ(test::read_file(name), "second");

  // A symbolic link in its place is replaced, and what it pointed to stays untouched.
  const auto elsewhere = dir.path() / "elsewhere";
  std::ofstream(elsewhere) << "keep";
  std::filesystem::remove(name);
  std::filesystem::create_symlink(elsewhere, name);
  ASSERT_TRUE(write_report_file(dir.path(), r));
  EXPECT_TRUE(S_ISREG(mode_of(name)));
  EXPECT_EQ(mode_of(name) & 07777, 0600u);
  EXPECT_EQ(test::read_file(elsewhere), "keep");
  // Nothing else is left in the folder.
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path()))
    files += e.is_regular_file() ? 1 : 0;
  // The report and "elsewhere"; a leftover temporary file would make it three.
  EXPECT_EQ(files, 2);
}

TEST(DiagnosticsReportFile, DesktopWhenItExistsElseTheDataFolder) {
  test::TempDir home;
  test::ScopedEnv h("HOME", home.path().c_str());
  test::ScopedEnv cfg("XDG_CONFIG_HOME", (home.path() / "cfg").c_str());
  std::filesystem::create_directories(home.path() / "cfg");
  std::ofstream(home.path() / "cfg" / "user-dirs.dirs")
      << "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n";
  const auto data = home.path() / "data";
  // The configured desktop folder does not exist yet, so the data folder is the answer, although
  // it has not been created either.
  EXPECT_EQ(report_folder(data), data);
  std::filesystem::create_directories(home.path() / "Schreibtisch");
  // The same call now answers differently, so the choice is made anew and not remembered.
  EXPECT_EQ(report_folder(data), home.path() / "Schreibtisch");
}

// Posts a report to the local fake and waits for the outcome. APPDATA points at a temporary
// folder, where the log line of a sent report is then looked up.
class DiagnosticsSend : public ::testing::Test {
 protected:
  Result<void> send(const std::string& origin = "https://support.example.test") {
    net::HttpLimits limits;
    limits.connect = 2s;
    limits.total = 5s;
    std::promise<Result<void>> done;
    Report report{"the report", 1};
    // The coroutine reaches its captures through this closure. Waiting on the future below keeps
    // the closure and the locals alive until the result is set.
    auto task = [&]() -> rt::Task<void> {
      // The padding around the email and the note is deliberate: the body checked later must hold
      // them trimmed.
      auto sent = send_report(origin, report, "  me@x.test \n", "\tit broke ", limits,
                              fake_.connect_to({"support.example.test"}));
      done.set_value(co_await std::move(sent));
    };
    rt::spawn(task());
    return done.get_future().get();
  }
  // Order matters: trust_ needs the fake's CA file and env_ needs the temporary folder, so each is
  // declared after what it reads.
  test::HttpFake fake_{{"support.example.test"}};
  test::ScopedEnv trust_{"SSL_CERT_FILE", fake_.ca_file().c_str()};
  test::TempDir appdata_;
  test::ScopedEnv env_{"APPDATA", appdata_.path().c_str()};
};

TEST_F(DiagnosticsSend, AnswersAndTexts) {
  ASSERT_TRUE(fake_.ok());
  struct Case {
    nlohmann::json route;
    const char* error;  // nullptr: success
  };
  const Case cases[] = {
      {{{"status", 201}}, nullptr},
      {{{"status", 429}}, "You've sent several reports in the last hour — give it a little while."},
      {{{"status", 500}},
       "QuorDesk support couldn't accept the report (500 Internal Server Error). Your saved copy "
       "is on the Desktop."},
      {{{"status", 599}},
       "QuorDesk support couldn't accept the report (599 <unknown status code>). Your saved copy "
       "is on the Desktop."},
      {{{"status", 302}, {"headers", {{"Location", "https://support.example.test/elsewhere"}}}},
       "QuorDesk support couldn't accept the report (302 Found). Your saved copy is on the "
       "Desktop."},
  };
  for (const auto& c : cases) {
    // The redirect target would answer 201, so following it would turn the 302 case into a success
    // and add a sixth request.
    fake_.set_routes({{"/api/support/report", c.route}, {"/elsewhere", {{"status", 201}}}});
    auto r = send();
    if (!c.error) {
      EXPECT_TRUE(r) << r.error().text;
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text, c.error);
    }
  }
  auto reqs = fake_.requests();
  ASSERT_EQ(reqs.size(), std::size(cases));  // the redirect was not followed
  EXPECT_EQ(reqs[0]["method"], "POST");
  EXPECT_EQ(reqs[0]["path"], "/api/support/report");
  auto decoded = decode_base64_strict(reqs[0]["body_b64"].get<std::string>());
  const auto& bytes = std::get<std::vector<std::uint8_t>>(decoded);
  const std::string body(bytes.begin(), bytes.end());
  // Compared as text, so the order of the keys counts too.
  EXPECT_EQ(body, R"({"report":"the report","appVersion":")" QD_VERSION
                  R"(","os":"linux x86_64","email":"me@x.test","note":"it broke"})");
  EXPECT_NE(test::read_file(appdata_.path() / "com.quordesk.app" / "durideda-debug.log")
                .find("support: diagnostics report sent"),
            std::string::npos);
}

TEST_F(DiagnosticsSend, RefusedConnection) {
  net::HttpLimits limits;
  std::promise<Result<void>> done;
  Report report{"r", 1};
  // Leads the connection to port 9 on the loopback address, so no name lookup or outside network
  // is needed. The test relies on nothing listening there.
  std::vector<std::string> connect_to{"down.example.test:443:127.0.0.1:9"};
  auto task = [&]() -> rt::Task<void> {
    auto sent = send_report("https://down.example.test", report, "", "", limits, connect_to);
    done.set_value(co_await std::move(sent));
  };
  rt::spawn(task());
  auto r = done.get_future().get();
  ASSERT_FALSE(r);
  // Only the start is compared, since the rest is the reason given for the failed connection.
  EXPECT_TRUE(r.error().text.starts_with("Couldn't reach QuorDesk support: ")) << r.error().text;
}

}  // namespace
}  // namespace qd::diagnostics
