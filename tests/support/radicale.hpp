#pragma once
// A private Radicale CalDAV server for one test: Debian's `python3 -m radicale` with its own
// configuration in a temporary folder, on 127.0.0.1 and a port the system chose, TLS with a
// certificate from a test CA (trusted through SSL_CERT_FILE) for the given host names,
// htpasswd users, and calendars seeded by PUT. Never the packaged service.
//
//   test::Radicale dav({"dav.example.test"}, {{"ann", "pw"}});
//   QD_REQUIRE_RADICALE(dav);
//   dav.put_calendar("ann", "pw", "work", "Work", ics_text);
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "lib/base64_text.hpp"
#include "net/http_client.hpp"
#include "platform/child_process.hpp"
#include "support/missing_tool.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"

namespace qd::test {

class Radicale {
 public:
  Radicale(const std::vector<std::string>& names, const std::map<std::string, std::string>& users)
      : ca_(dir_.path(), names) {
    if (std::system("/usr/bin/python3 -c 'import radicale' >/dev/null 2>&1") != 0) {
      why_ = "python3-radicale is not installed";
      return;
    }
    if (!ca_.ok()) {
      why_ = "the test CA could not be made";
      return;
    }
    {
      std::ofstream pw(dir_.path() / "users");
      for (const auto& [u, p] : users) pw << u << ":" << p << "\n";
    }
    const auto d = dir_.path();
    std::ofstream(d / "config") << "[server]\nhosts = 127.0.0.1:0\nssl = True\n"
                                << "certificate = " << ca_.cert_file().string() << "\n"
                                << "key = " << ca_.key_file().string() << "\n"
                                << "[auth]\ntype = htpasswd\nhtpasswd_filename = "
                                << (d / "users").string()
                                << "\nhtpasswd_encryption = plain\ndelay = 0\n"
                                << "[rights]\ntype = owner_only\n"
                                << "[storage]\nfilesystem_folder = " << (d / "collections").string()
                                << "\n[web]\ntype = none\n[logging]\nlevel = info\n";
    const auto log = d / "radicale.log";
    server_.emplace(std::vector<std::string>{"/usr/bin/python3", "-m", "radicale", "--config",
                                             (d / "config").string()},
                    std::map<std::string, std::string>{{"PYTHONDONTWRITEBYTECODE", "1"}}, log);
    const std::regex listening(R"(Listening on '\[?127\.0\.0\.1\]?:(\d+)')");
    std::smatch m;
    eventually([&] {
      const std::string text = read_file(log);
      if (std::regex_search(text, m, listening)) {
        port_ = std::stoi(m[1].str());
        return true;
      }
      return !server_->running();
    });
    if (port_ == 0) why_ = "Radicale did not start: " + read_file(log);
  }

  bool ok() const { return port_ > 0; }
  const std::string& why() const { return why_; }
  int port() const { return port_; }
  std::string ca_file() const { return ca_.ca_file().string(); }
  std::string log() const { return read_file(dir_.path() / "radicale.log"); }

  // The connect-to entries that send `host` on port 443 here.
  std::vector<std::string> connect_to(const std::vector<std::string>& hosts) const {
    std::vector<std::string> out;
    for (const auto& h : hosts) out.push_back(h + ":443:127.0.0.1:" + std::to_string(port_));
    return out;
  }
  // The address of a path on this server as `host` (https, port 443 through connect-to).
  static std::string url(const std::string& host, const std::string& path) {
    return "https://" + host + path;
  }

  // Creates (or replaces) the user's calendar `collection` with the VEVENTs of `ics`, named
  // `display_name`; the HTTP status.
  long put_calendar(const std::string& user, const std::string& password,
                    const std::string& collection, const std::string& display_name,
                    const std::string& events) {
    net::HttpRequest req;
    req.method = "PUT";
    req.url = "https://127.0.0.1:" + std::to_string(port_) + "/" + user + "/" + collection + "/";
    req.headers = {{"Authorization", "Basic " + encode_base64(user + ":" + password)},
                   {"Content-Type", "text/calendar; charset=utf-8"}};
    req.body = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//QuorDesk tests//EN\r\nX-WR-CALNAME:" +
               display_name + "\r\n" + events + "END:VCALENDAR\r\n";
    auto r = net::perform(req);
    return r ? r->status : 0;
  }

  // Puts an item that is no iCalendar text into the user's calendar `collection` behind the
  // server's back, so that asking for its events fails.
  bool break_calendar(const std::string& user, const std::string& collection) {
    const auto folder = dir_.path() / "collections" / "collection-root" / user / collection;
    if (!std::filesystem::is_directory(folder)) return false;
    std::ofstream(folder / "broken.ics") << "BEGIN:VCALENDAR\r\nthis is not iCalendar\r\n";
    return true;
  }

  // Deletes the user's calendar `collection` with its events; the HTTP status.
  long delete_calendar(const std::string& user, const std::string& password,
                       const std::string& collection) {
    net::HttpRequest req;
    req.method = "DELETE";
    req.url = "https://127.0.0.1:" + std::to_string(port_) + "/" + user + "/" + collection + "/";
    req.headers = {{"Authorization", "Basic " + encode_base64(user + ":" + password)}};
    auto r = net::perform(req);
    return r ? r->status : 0;
  }

 private:
  TempDir dir_;
  TestCa ca_;
  std::optional<ChildProcess> server_;
  int port_ = 0;
  std::string why_;
};

}  // namespace qd::test

#define QD_REQUIRE_RADICALE(server)                                      \
  do {                                                                   \
    if (!(server).ok()) QD_MISSING_TOOL("Radicale: " << (server).why()); \
  } while (0)
