#pragma once
// A private Dovecot IMAP server for the tests of one process: its own configuration in a
// temporary folder, 127.0.0.1 on a free port, implicit TLS only (ssl = required) with a
// certificate from a test CA the fixture makes with openssl, special-use Sent, Drafts,
// Trash, Junk and Archive folders, and an unprivileged mail user. The CA is trusted through
// SSL_CERT_FILE, which the fixture sets for the process. Started on first use, stopped when
// the process ends. Each test takes a fresh user, so tests never see each other's mail.
//
//   QD_REQUIRE_DOVECOT(dv);               // skips (fails under CI) when Dovecot is missing
//   auto user = dv->new_user();           // user.address, user.password
//   dv->save(user, "INBOX", raw_message); // seed
//   dv->doveadm({"flags", "add", "-u", user.address, "\\Seen", "mailbox", "INBOX", "all"});
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "support/missing_tool.hpp"

namespace qd::test {

struct MailUser {
  std::string address;
  std::string password;
};

class Dovecot {
 public:
  // The process's server, started on first use; null when it cannot run here (`why` says).
  static Dovecot* shared(std::string* why);
  // Stops the process's server, if it runs; `shared` then gives none.
  static void stop_shared();
  // A server of the test's own, for another account whose server goes away and comes back;
  // its certificate is signed by `shared`'s authority, so whoever trusts one trusts both.
  // Null when it cannot run here (`why` says); stopped when dropped.
  static std::unique_ptr<Dovecot> another(const Dovecot& shared, std::string* why);
  // A folder every user of a server of its own has: its name and its special-use mark
  // ("\\Sent"; "" for none).
  struct Folder {
    std::string name, use;
  };
  // The same with these folders, created in this order, in place of the usual special-use
  // Sent, Drafts, Trash, Junk and Archive.
  static std::unique_ptr<Dovecot> another(const Dovecot& shared, std::vector<Folder> folders,
                                          std::string* why);
  // The usual server with these lines added to its configuration (a limit, say
  // "protocol imap {\n  mail_max_userip_connections = 1\n}\n").
  static std::unique_ptr<Dovecot> with_settings(const Dovecot& shared, std::string settings,
                                                std::string* why);
  // Stops the server: its connections end and its port refuses.
  void stop();
  // Serves the same mail on the same port again; false (with `why`) when it cannot.
  bool start_again(std::string* why);

  const std::string& host() const { return host_; }  // "127.0.0.1"
  std::uint16_t port() const { return port_; }
  const std::filesystem::path& ca_file() const { return ca_file_; }
  const std::filesystem::path& dir() const { return dir_; }

  // A user nobody else has used, with an empty mailbox (the special-use folders appear on
  // first access). Its password holds a space, quotes and a non-ASCII letter, so every login
  // exercises the encoder; `ascii_password` gives a plain one (for other clients).
  MailUser new_user(bool ascii_password = false);
  // Runs `doveadm -c <config> args...`; the exit code, its standard output in `out`.
  int doveadm(const std::vector<std::string>& args, std::string* out = nullptr,
              const std::string& input = "") const;
  // Stores a raw message (CRLF or LF lines) in the folder; true on success.
  bool save(const MailUser& user, const std::string& folder, const std::string& message) const;
  // Stores the messages in the folder in this order (as `save` one by one would, with the
  // same flags and UIDs), in one doveadm run; true on success.
  bool save_all(const MailUser& user, const std::string& folder,
                const std::vector<std::string>& messages) const;
  // `doveadm fetch -u user fields mailbox folder query...`'s output.
  std::string fetch(const MailUser& user, const std::string& fields, const std::string& folder,
                    const std::string& query = "all") const;
  // Ends the user's IMAP connections.
  void kick(const MailUser& user) const;
  // A certificate and key for `name` (a host name or an IP address) signed by the test CA,
  // or by a CA nobody trusts; written into the fixture's folder. Returns {cert, key}.
  std::pair<std::filesystem::path, std::filesystem::path> make_cert(const std::string& name,
                                                                    bool trusted) const;

  ~Dovecot();

 private:
  Dovecot() = default;
  static std::unique_ptr<Dovecot> own(const Dovecot& shared, std::vector<Folder> folders,
                                      std::string settings, std::string* why);
  // With `authority`, its test CAs are taken over rather than made.
  bool start(std::string* why, const Dovecot* authority = nullptr);
  // Runs the configured server; true once it listens on the port.
  bool serve(const std::string& dovecot);
  MailUser user_at(int i, bool ascii) const;
  static constexpr int kUsers = 400;

  std::filesystem::path dir_, ca_file_, config_;
  std::string host_ = "127.0.0.1";
  std::uint16_t port_ = 0;
  int pid_ = -1;
  // A server of its own runs in a process group of its own, stopped whole.
  bool own_group_ = false;
  std::string user_prefix_;
  int next_user_ = 0;
  // Who the mail processes run as: a folder they read from must be theirs.
  uid_t mail_uid_ = 0;
  gid_t mail_gid_ = 0;
  std::vector<Folder> folders_;  // empty: the usual special-use folders
  std::string settings_;         // added to the configuration as they are
};

}  // namespace qd::test

#define QD_REQUIRE_DOVECOT(var)                           \
  ::qd::test::Dovecot* var = nullptr;                     \
  do {                                                    \
    std::string qd_dv_why_;                               \
    var = ::qd::test::Dovecot::shared(&qd_dv_why_);       \
    if (!var) QD_MISSING_TOOL("Dovecot: " << qd_dv_why_); \
  } while (0)
