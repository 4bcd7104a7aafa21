#pragma once
// A real SMTP server for the tests: aiosmtpd under Debian's python3 on 127.0.0.1, STARTTLS +
// AUTH on one random port and implicit TLS on another, with a certificate from a test CA
// made here with openssl. Point SSL_CERT_FILE at ca_file() so the client trusts it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "lib/base64_strict.hpp"
#include "platform/child_process.hpp"
#include "support/temp_dir.hpp"

namespace qd::test {

struct SmtpServerOptions {
  std::string user = "me@example.com";
  std::string password = "secret pass";
  std::vector<std::string> refuse_rcpt;
  bool refuse_auth = false;
  std::string stall;  // "", "rcpt" or "data"
  bool no_starttls = false;
  std::string cert_name = "127.0.0.1";  // the name the server certificate is made for
};

struct SpooledMail {
  std::string mail_from;
  std::vector<std::string> rcpt_tos;
  std::string data;
};

class SmtpServer {
 public:
  explicit SmtpServer(SmtpServerOptions o = {}) : opt_(std::move(o)) {
    std::filesystem::create_directories(spool_dir());
    make_certificates();
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     std::string(QD_SOURCE_DIR) + "/tests/support/smtp_server.py",
                                     "--spool",
                                     spool_dir().string(),
                                     "--cert",
                                     (dir_.path() / "server.crt").string(),
                                     "--key",
                                     (dir_.path() / "server.key").string(),
                                     "--user",
                                     opt_.user,
                                     "--password",
                                     opt_.password};
    for (const auto& r : opt_.refuse_rcpt) argv.insert(argv.end(), {"--refuse-rcpt", r});
    if (opt_.refuse_auth) argv.push_back("--refuse-auth");
    if (!opt_.stall.empty()) argv.insert(argv.end(), {"--stall", opt_.stall});
    if (opt_.no_starttls) argv.push_back("--no-starttls");
    child_ = std::make_unique<ChildProcess>(argv, std::map<std::string, std::string>{},
                                            dir_.path() / "server.log", fds[1]);
    ::close(fds[1]);
    std::string line;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(fds[0]);
    try {
      auto j = nlohmann::json::parse(line);
      starttls_port_ = j["starttls"].get<int>();
      implicit_port_ = j["implicit"].get<int>();
    } catch (const std::exception&) {
      ADD_FAILURE() << "smtp server did not start: " << line << "\n" << log();
    }
  }

  int starttls_port() const { return starttls_port_; }
  int implicit_port() const { return implicit_port_; }
  std::filesystem::path ca_file() const { return dir_.path() / "ca.crt"; }
  std::filesystem::path spool_dir() const { return dir_.path() / "spool"; }

  // Every accepted message, oldest first.
  std::vector<SpooledMail> spool() const {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(spool_dir()))
      if (e.path().filename().string()[0] != '.') files.push_back(e.path());
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
      return std::filesystem::last_write_time(a) < std::filesystem::last_write_time(b);
    });
    std::vector<SpooledMail> out;
    for (const auto& f : files) {
      std::ifstream in(f);
      auto j = nlohmann::json::parse(in);
      auto bytes = std::get<std::vector<std::uint8_t>>(
          decode_base64_strict(j["data_b64"].get<std::string>()));
      out.push_back({j["mail_from"].get<std::string>(),
                     j["rcpt_tos"].get<std::vector<std::string>>(),
                     std::string(bytes.begin(), bytes.end())});
    }
    return out;
  }

  std::string log() const {
    std::ifstream in(dir_.path() / "server.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  void run(const std::string& cmd) {
    const std::string full = "cd '" + dir_.path().string() + "' && " + cmd + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(full.c_str()), 0) << cmd;
  }
  void make_certificates() {
    // P-256 keys: quicker to make than RSA ones by a fifth of a second each.
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    run("openssl req -x509" + ec +
        "-keyout ca.key -out ca.crt -days 2 "
        "-subj '/CN=QuorDesk Test CA'");
    const bool ip = opt_.cert_name.find_first_not_of("0123456789.") == std::string::npos;
    std::ofstream(dir_.path() / "san.ext")
        << "subjectAltName=" << (ip ? "IP:" : "DNS:") << opt_.cert_name << "\n";
    run("openssl req" + ec + "-keyout server.key -out server.csr -subj '/CN=" + opt_.cert_name +
        "'");
    run("openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial "
        "-out server.crt -days 2 -extfile san.ext");
  }

  SmtpServerOptions opt_;
  TempDir dir_;
  std::unique_ptr<ChildProcess> child_;
  int starttls_port_ = 0;
  int implicit_port_ = 0;
};

}  // namespace qd::test
