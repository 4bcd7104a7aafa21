#pragma once
// A DNS server for one test: Debian's dnsmasq (binary only, no service) on 127.0.0.1 and a
// free port (it binds the wildcard address and answers only 127.0.0.1: the bound modes get
// no interface index from this kernel and drop every query), answering only the records the test
// gives as dnsmasq options (--mx-host,
// --srv-host, --txt-record); every other name is unknown.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/child_process.hpp"
#include "support/temp_dir.hpp"

namespace qd::test {

inline int free_udp_port() {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

class DnsFake {
 public:
  explicit DnsFake(const std::vector<std::string>& records) {
    for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
      const int port = free_udp_port();
      std::vector<std::string> argv{"/usr/sbin/dnsmasq",
                                    "--no-daemon",
                                    "--no-resolv",
                                    "--no-hosts",
                                    "--conf-file=/dev/null",
                                    "--pid-file=",
                                    "--log-facility=-",
                                    "--listen-address=127.0.0.1",
                                    "--port=" + std::to_string(port)};
      argv.insert(argv.end(), records.begin(), records.end());
      server_.emplace(argv, std::map<std::string, std::string>{}, dir_.path() / "dnsmasq.log");
      // dnsmasq binds before it serves; a clash on the port ends it at once.
      const bool up = eventually(
          [&] {
            return !server_->running() ||
                   read_file(dir_.path() / "dnsmasq.log").find("started") != std::string::npos;
          },
          std::chrono::seconds(20));
      if (up && server_->running()) port_ = port;
    }
  }
  bool ok() const { return port_ != 0; }
  int port() const { return port_; }
  std::string log() const { return read_file(dir_.path() / "dnsmasq.log"); }

 private:
  TempDir dir_;
  std::optional<ChildProcess> server_;
  int port_ = 0;
};

}  // namespace qd::test
