#pragma once
// The fixture of the end-to-end flows: the real program under Xvfb, started by
// WebKitWebDriver with automation allowed, a private keyring, a fresh data folder.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/webdriver.hpp"
#include "support/xvfb.hpp"

namespace qd::test {

// A WebDriver element reference as a script argument.
inline nlohmann::json element(const std::string& ref) {
  return nlohmann::json::array({{{"element-6066-11e4-a52e-4f735466cecf", ref}}});
}

// A plain-text message from `from`, dated `hour` o'clock on a fixed day, its Message-ID made
// from the subject.
inline std::string message(const std::string& subject, const std::string& from, int hour) {
  std::string id = subject;
  for (char& c : id)
    if (c == ' ') c = '-';
  return "From: " + from + "\r\nTo: reader@example.com\r\nSubject: " + subject +
         "\r\nDate: Mon, 14 Dec 2026 " + (hour < 10 ? "0" : "") + std::to_string(hour) +
         ":00:00 +0000\r\nMessage-ID: <" + id +
         "@example.com>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" +
         subject + " — body.\r\n";
}

// A plain-text message from `from` with the Date `at` (Unix seconds, UTC), its Message-ID
// made from the subject and the time.
std::string message_at(const std::string& subject, const std::string& from, std::int64_t at,
                       const std::string& body);

// The commands of `needed` the dispatcher still answers with "not implemented yet".
std::vector<std::string> unimplemented_of(const std::vector<std::string>& needed);

// Skips the flow, naming them, while a command it needs has no body yet.
#define QD_REQUIRE_COMMANDS(...)                                                          \
  do {                                                                                    \
    auto qd_missing_ = ::qd::test::unimplemented_of({__VA_ARGS__});                       \
    if (!qd_missing_.empty()) {                                                           \
      std::string qd_names_;                                                              \
      for (const auto& n : qd_missing_) qd_names_ += (qd_names_.empty() ? "" : ", ") + n; \
      GTEST_SKIP() << "needs commands not implemented yet: " << qd_names_;                \
    }                                                                                     \
  } while (0)

// The `add_account` request (id 1) for a mailbox of the test servers.
nlohmann::json add_account_request(const std::string& name, const std::string& email,
                                   const std::string& password, const std::string& imap_host,
                                   int imap_port, int smtp_port = 465);

class E2eFlow : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs IPC commands on this flow's data folder through qd-invoke; answers by id.
  std::map<int, nlohmann::json> invoke(const std::vector<nlohmann::json>& requests);
  // Starts the program through the driver (by `through`, a script that ends by running it,
  // when given); false (with the reason recorded) on failure.
  ::testing::AssertionResult launch(const std::filesystem::path& through = {});
  // build/screenshots/{flow}-{step}.png
  void shot(const std::string& step);
  std::string flow_name() const;
  std::string log() const;
  // The log from the start of the program the session drives on: the lines of starts the
  // harness gave up on are not in it.
  std::string session_log() const;
  // The program's smallest window, 940 × 600, once the page is laid out at that width.
  ::testing::AssertionResult use_smallest_window();
  // The running program: the process of our executable whose data folder is this flow's.
  std::optional<pid_t> program_pid() const;
  // One count read from this flow's store (-1 when it cannot be read).
  std::int64_t store_count(const std::string& sql) const;
  // The program trusts exactly these test authorities (one bundle in this flow's folder).
  void trust_authorities(const std::vector<std::filesystem::path>& ca_files);

  std::filesystem::path exe_;
  std::optional<Xvfb> x_;
  TempDir tmp_;
  std::filesystem::path appdata_;
  std::map<std::string, std::string> env_;
  std::optional<WebDriver> wd_;
  std::size_t session_log_from_ = 0;
};

}  // namespace qd::test
