#pragma once
// A throw-away certificate authority and one server certificate signed by it, made with the
// openssl tool in a test's folder. Trust it through SSL_CERT_FILE=ca_file().
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qd::test {

class TestCa {
 public:
  // The server certificate names `dns_names` and 127.0.0.1.
  TestCa(const std::filesystem::path& dir, const std::vector<std::string>& dns_names) : dir_(dir) {
    std::string san = "subjectAltName=IP:127.0.0.1";
    for (const auto& n : dns_names) san += ",DNS:" + n;
    std::ofstream(dir / "ext.cnf") << san << "\nbasicConstraints=CA:FALSE\n";
    const std::string d = "'" + dir.string() + "/";
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    const std::string cmds = "openssl req -x509" + ec + "-keyout " + d + "ca.key' -out " + d +
                             "ca.pem' -days 2 -subj '/CN=QuorDesk Test CA' && "
                             "openssl req" +
                             ec + "-keyout " + d + "key.pem' -out " + d +
                             "req.csr' -subj '/CN=test server' && "
                             "openssl x509 -req -in " +
                             d + "req.csr' -CA " + d + "ca.pem' -CAkey " + d +
                             "ca.key' -CAcreateserial -out " + d + "cert.pem' -days 2 -extfile " +
                             d + "ext.cnf'";
    ok_ = std::system(("(" + cmds + ") >/dev/null 2>&1").c_str()) == 0;
  }
  bool ok() const { return ok_; }
  std::filesystem::path ca_file() const { return dir_ / "ca.pem"; }
  std::filesystem::path cert_file() const { return dir_ / "cert.pem"; }
  std::filesystem::path key_file() const { return dir_ / "key.pem"; }

 private:
  std::filesystem::path dir_;
  bool ok_ = false;
};

}  // namespace qd::test
