#pragma once
// Several test authorities trusted at once: their certificates in one file that
// SSL_CERT_FILE names while the bundle lives.
#include <filesystem>
#include <fstream>
#include <initializer_list>

#include "support/temp_dir.hpp"

namespace qd::test {

struct TrustBundle {
  explicit TrustBundle(std::initializer_list<std::filesystem::path> ca_files)
      : file(dir.path() / "cas.pem"), env("SSL_CERT_FILE", write(file, ca_files).c_str()) {}

  TempDir dir;
  std::filesystem::path file;
  ScopedEnv env;

 private:
  static const std::filesystem::path& write(const std::filesystem::path& to,
                                            std::initializer_list<std::filesystem::path> from) {
    std::ofstream out(to);
    for (const auto& p : from) out << std::ifstream(p).rdbuf() << "\n";
    return to;
  }
};

}  // namespace qd::test
