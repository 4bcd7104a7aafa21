#include "support/e2e.hpp"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>

#include "ipc/dispatcher.hpp"
#include "store/setup_store.hpp"
#include "store/sqlite.hpp"
#include "support/missing_tool.hpp"
#include "support/read_file.hpp"
#include "support/secret_service.hpp"

namespace qd::test {

using nlohmann::json;

std::vector<std::string> unimplemented_of(const std::vector<std::string>& needed) {
  App app;
  ipc::Dispatcher d(app);
  const auto missing = d.unimplemented_names();
  std::vector<std::string> out;
  for (const auto& n : needed) {
    if (std::find(missing.begin(), missing.end(), n) != missing.end()) out.push_back(n);
  }
  return out;
}

std::string message_at(const std::string& subject, const std::string& from, std::int64_t at,
                       const std::string& body) {
  const auto t = static_cast<std::time_t>(at);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char date[64];
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  std::string id = subject;
  for (char& c : id)
    if (c == ' ') c = '-';
  return "From: " + from + "\r\nTo: desk@example.com\r\nSubject: " + subject + "\r\nDate: " + date +
         "\r\nMessage-ID: <" + id + "-" + std::to_string(at) +
         "@example.com>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" +
         body + "\r\n";
}

void E2eFlow::SetUp() {
  exe_ = std::filesystem::path(QD_BINARY_DIR) / "quordesk";
  if (!std::filesystem::exists(exe_)) QD_MISSING_TOOL("the program " << exe_ << " (not built)");
  if (!on_path("Xvfb")) QD_MISSING_TOOL("Xvfb");
  if (!on_path("WebKitWebDriver")) QD_MISSING_TOOL("WebKitWebDriver");
  QD_REQUIRE_SECRET_SERVICE();
  x_.emplace();
  ASSERT_FALSE(x_->display().empty());
  appdata_ = tmp_.path() / "appdata";
  env_ = desktop_env(x_->display(), tmp_.path());
  env_["QD_AUTOMATION"] = "1";
}

void E2eFlow::TearDown() {
  if (wd_) {
    wd_->end_session();
    wd_.reset();
  }
}

std::map<int, json> E2eFlow::invoke(const std::vector<json>& requests) {
  const auto in = tmp_.path() / "requests.jsonl";
  const auto out = tmp_.path() / "answers.jsonl";
  {
    std::ofstream f(in);
    for (const auto& r : requests) f << r.dump() << "\n";
  }
  const std::string cmd = "APPDATA='" + appdata_.string() + "' '" + QD_BINARY_DIR +
                          "/qd-invoke' < '" + in.string() + "' > '" + out.string() + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::map<int, json> answers;
  std::ifstream f(out);
  for (std::string line; std::getline(f, line);) {
    json j = json::parse(line, nullptr, false);
    if (j.is_object() && j.contains("id")) answers[j["id"].get<int>()] = j;
  }
  return answers;
}

::testing::AssertionResult E2eFlow::launch(const std::filesystem::path& through) {
  // A program that cannot open the inspector port its driver chose (another process bound it
  // in between) says so at once, and that driver would wait on the port for good: a new driver
  // chooses another. On a loaded machine WebKitWebDriver also now and then never answers a new
  // session although the program started and drew its page: that one gets one more try. A
  // driver given up on goes with the program it started (its process group); any other failure
  // is the test's.
  std::optional<std::string> err;
  int timeouts = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    wd_.reset();
    // The program given up on is gone before the next starts: a live one would take the next
    // start's hand-off, and write into the session's log.
    if (attempt > 0) WebDriver::wait_for([&] { return !program_pid(); }, std::chrono::seconds(30));
    if (!x_->running()) {
      std::cerr << "launch: the X server " << x_->display() << " ended; starting another\n";
      x_.emplace();
      if (x_->display().empty()) return ::testing::AssertionFailure() << "Xvfb did not start";
      env_["DISPLAY"] = x_->display();
    }
    wd_.emplace(env_, tmp_.path() / "webdriver.out");
    if (!wd_->ready()) return ::testing::AssertionFailure() << "WebKitWebDriver did not start";
    session_log_from_ = log().size();
    err = wd_->start_session((through.empty() ? exe_ : through).string());
    if (!err) return ::testing::AssertionSuccess();
    if (*err == kWdTimedOut) {
      if (++timeouts > 1) break;
    } else if (!err->starts_with(kInspectorUnbound)) {
      break;
    }
    std::cerr << "launch: WebKitWebDriver gave no session (" << *err << "); starting it again\n";
  }
  return ::testing::AssertionFailure() << "no session: " << *err << "\n" << log();
}

std::string E2eFlow::flow_name() const {
  return ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

void E2eFlow::trust_authorities(const std::vector<std::filesystem::path>& ca_files) {
  const auto bundle = tmp_.path() / "cas.pem";
  {
    std::ofstream out(bundle);
    for (const auto& p : ca_files) out << std::ifstream(p).rdbuf() << "\n";
  }
  env_["SSL_CERT_FILE"] = bundle.string();
}

void E2eFlow::shot(const std::string& step) {
  auto png = screenshot_dir() / (flow_name() + "-" + step + ".png");
  // The view sometimes delivers no snapshot under Xvfb; the flow's checks do not depend on it.
  if (!wd_ || !wd_->screenshot(png)) {
    std::cerr << "note: no screenshot " << png << ": " << (wd_ ? wd_->last_error() : "") << "\n";
  }
}

::testing::AssertionResult E2eFlow::use_smallest_window() {
  if (!wd_->set_window_size(940, 600)) return ::testing::AssertionFailure() << wd_->last_error();
  const bool laid_out = WebDriver::wait_for([&] {
    auto w = wd_->script("return innerWidth;");
    return w.ok() && w.value == nlohmann::json(940);
  });
  if (!laid_out) return ::testing::AssertionFailure() << "the page never laid out 940 px wide";
  return ::testing::AssertionSuccess();
}

std::optional<pid_t> E2eFlow::program_pid() const {
  const std::string want = "APPDATA=" + appdata_.string();
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    if (std::filesystem::read_symlink(e.path() / "exe", ec) != exe_ || ec) continue;
    const std::string env = read_file(e.path() / "environ");
    std::size_t at = 0;
    for (std::size_t end; (end = env.find('\0', at)) != std::string::npos; at = end + 1)
      if (env.compare(at, end - at, want) == 0) return static_cast<pid_t>(std::stoi(name));
  }
  return std::nullopt;
}

std::int64_t E2eFlow::store_count(const std::string& sql) const {
  auto store = sql::Connection::open((appdata_ / "com.quordesk.app" / kStoreFileName).string());
  if (!store) return -1;
  // The running program may be writing or checkpointing the store: wait for it, as the
  // program's own connections do, rather than read nothing.
  if (!(*store)->set_busy_timeout(60'000)) return -1;
  return (*store)->query_scalar<std::int64_t>(sql).value_or(-1);
}

std::string E2eFlow::log() const {
  return read_file(appdata_ / "com.quordesk.app" / "durideda-debug.log");
}

std::string E2eFlow::session_log() const {
  const std::string l = log();
  return l.substr(std::min(session_log_from_, l.size()));
}

nlohmann::json add_account_request(const std::string& name, const std::string& email,
                                   const std::string& password, const std::string& imap_host,
                                   int imap_port, int smtp_port) {
  return {{"id", 1},
          {"cmd", "add_account"},
          {"args",
           {{"input",
             {{"name", name},
              {"email", email},
              {"imap_host", imap_host},
              {"imap_port", imap_port},
              {"smtp_host", "127.0.0.1"},
              {"smtp_port", smtp_port},
              {"password", password}}}}}};
}

}  // namespace qd::test
