#pragma once
// A minisign key pair made with the minisign tool at fixture time, and signatures in both
// forms, given as the update service gives them (Base64 of the files).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/base64.hpp"

namespace qd::test {

class UpdateSigner {
 public:
  explicit UpdateSigner(const std::filesystem::path& dir) : dir_(dir) {
    std::filesystem::create_directories(dir);
    const std::string cmd = "minisign -G -W -p '" + (dir / "key.pub").string() + "' -s '" +
                            (dir / "key.sec").string() + "' >/dev/null 2>&1";
    ok_ = std::system(cmd.c_str()) == 0;
  }
  bool ok() const { return ok_; }
  std::string public_key_b64() const { return b64_of(read(dir_ / "key.pub")); }

  // Base64 of the .minisig file: prehashed ("ED") or over the bytes ("Ed", legacy).
  std::string sign(const std::string& data, bool prehashed) const {
    const auto file = dir_ / "payload";
    std::ofstream(file, std::ios::binary) << data;
    const std::string cmd = std::string("minisign -S ") + (prehashed ? "" : "-l ") + "-s '" +
                            (dir_ / "key.sec").string() + "' -m '" + file.string() + "' -x '" +
                            (dir_ / "payload.minisig").string() +
                            "' -t 'timestamp:1 file:quordesk' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return {};
    return b64_of(read(dir_ / "payload.minisig"));
  }

  // `sig` with the key id bytes of `donor`.
  static std::string with_key_id_of(const std::string& sig, const std::string& donor) {
    auto a = lines(b64_decode(sig)), b = lines(b64_decode(donor));
    std::string sa = b64_decode(a[1]), sb = b64_decode(b[1]);
    sa.replace(2, 8, sb.substr(2, 8));
    a[1] = b64_of(sa);
    return b64_of(join(a));
  }
  static std::string with_trusted_comment(const std::string& sig, const std::string& comment) {
    auto a = lines(b64_decode(sig));
    a[2] = "trusted comment: " + comment;
    return b64_of(join(a));
  }

 private:
  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    for (std::string l; std::getline(ss, l);) out.push_back(l);
    return out;
  }
  static std::string join(const std::vector<std::string>& ls) {
    std::string out;
    for (const auto& l : ls) out += l + "\n";
    return out;
  }
  std::filesystem::path dir_;
  bool ok_ = false;
};

}  // namespace qd::test
