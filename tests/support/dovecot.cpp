#include "support/dovecot.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "support/loopback_port.hpp"

namespace qd::test {

namespace {

namespace fs = std::filesystem;

std::string find_program(const std::string& name) {
  for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
    fs::path p = fs::path(dir) / name;
    if (::access(p.c_str(), X_OK) == 0) return p.string();
  }
  return "";
}

// Runs argv, feeding `input` and collecting standard output; the exit code (-1 on failure).
int run(const std::vector<std::string>& argv, const std::string& input, std::string* out) {
  int in_pipe[2], out_pipe[2];
  if (::pipe(in_pipe) != 0) return -1;
  if (::pipe(out_pipe) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(out_pipe[1], 2);  // doveadm's complaints end up in the output too
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    std::vector<char*> av;
    for (const auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    ::execv(av[0], av.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  std::thread writer([&] {
    std::size_t off = 0;
    while (off < input.size()) {
      const ssize_t n = ::write(in_pipe[1], input.data() + off, input.size() - off);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    ::close(in_pipe[1]);
  });
  std::string collected;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(out_pipe[0], buf, sizeof buf);
    if (n <= 0) break;
    collected.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out_pipe[0]);
  writer.join();
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (out) *out = std::move(collected);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool write_file(const fs::path& p, const std::string& text, fs::perms perms) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << text;
  f.close();
  std::error_code ec;
  fs::permissions(p, perms, ec);
  return static_cast<bool>(f);
}

std::string openssl() {
  return find_program("openssl");
}

// P-256 keys: an RSA key took a fifth of a second of CPU to make, three for every test
// process that starts the server.
bool make_ca(const fs::path& dir, const std::string& stem) {
  return run({openssl(), "req", "-x509", "-newkey", "ec", "-pkeyopt",
              "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", (dir / (stem + ".key")).string(),
              "-out", (dir / (stem + ".crt")).string(), "-days", "3", "-subj",
              "/CN=QuorDesk " + stem},
             "", nullptr) == 0;
}

}  // namespace

namespace {

// The process's one server, and why it could not start.
struct SharedServer {
  std::mutex m;
  Dovecot* instance = nullptr;
  std::string failure;
  bool tried = false;
};

SharedServer& shared_server() {
  static SharedServer* s = new SharedServer();  // outlives every test and exit handler
  return *s;
}

}  // namespace

Dovecot* Dovecot::shared(std::string* why) {
  SharedServer& s = shared_server();
  std::lock_guard<std::mutex> g(s.m);
  if (!s.tried) {
    s.tried = true;
    auto* d = new Dovecot();
    if (d->start(&s.failure)) {
      s.instance = d;
      // The test program stops it before it ends; the benchmarks return from main.
      std::atexit(stop_shared);
    } else {
      delete d;
    }
  }
  if (!s.instance && why) *why = s.failure;
  return s.instance;
}

void Dovecot::stop_shared() {
  SharedServer& s = shared_server();
  std::lock_guard<std::mutex> g(s.m);
  delete s.instance;
  s.instance = nullptr;
  s.failure = "the shared server was stopped";
}

std::unique_ptr<Dovecot> Dovecot::another(const Dovecot& shared, std::string* why) {
  return another(shared, {}, why);
}

std::unique_ptr<Dovecot> Dovecot::with_settings(const Dovecot& shared, std::string settings,
                                                std::string* why) {
  return own(shared, {}, std::move(settings), why);
}

std::unique_ptr<Dovecot> Dovecot::another(const Dovecot& shared, std::vector<Folder> folders,
                                          std::string* why) {
  return own(shared, std::move(folders), "", why);
}

std::unique_ptr<Dovecot> Dovecot::own(const Dovecot& shared, std::vector<Folder> folders,
                                      std::string settings, std::string* why) {
  std::unique_ptr<Dovecot> d(new Dovecot());
  d->folders_ = std::move(folders);
  d->settings_ = std::move(settings);
  d->own_group_ = true;
  // Addresses of its own: both servers' users may be accounts of one program.
  d->user_prefix_ = "other-";
  std::string failure;
  if (!d->start(&failure, &shared)) {
    if (why) *why = failure;
    return nullptr;
  }
  return d;
}

void Dovecot::stop() {
  if (pid_ <= 0) return;
  // The whole group: a login process that proxies an open TLS connection outlives its master,
  // and a server that went away takes its connections with it.
  ::kill(own_group_ ? -pid_ : pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

bool Dovecot::start_again(std::string* why) {
  if (pid_ > 0) return true;
  if (serve(find_program("dovecot"))) return true;
  if (why) *why = "dovecot did not start again on port " + std::to_string(port_);
  return false;
}

bool Dovecot::serve(const std::string& dovecot) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (own_group_) ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    ::execl(dovecot.c_str(), dovecot.c_str(), "-F", "-c", config_.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  pid_ = pid;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < until) {
    // Listening, and ours: not another test's Dovecot that was given the same port.
    if (listener_held_by(pid_, port_)) return true;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
  return false;
}

bool Dovecot::start(std::string* why, const Dovecot* authority) {
  const std::string dovecot = find_program("dovecot");
  if (dovecot.empty() || find_program("doveadm").empty()) {
    *why = "dovecot or doveadm not installed (package dovecot-imapd)";
    return false;
  }
  if (openssl().empty()) {
    *why = "openssl not installed";
    return false;
  }
  std::string tmpl = (fs::temp_directory_path() / "qd-dovecot-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    *why = "no temporary folder";
    return false;
  }
  dir_ = tmpl;
  // The login and mail processes run as other users; they need to reach their files.
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  if (authority) {
    // The same authorities as the shared server: whoever trusts one trusts both.
    std::error_code ec;
    for (const char* f : {"ca.crt", "ca.key", "untrusted-ca.crt", "untrusted-ca.key"})
      fs::copy_file(authority->dir_ / f, dir_ / f, ec);
    if (ec) {
      *why = "cannot copy the test CA: " + ec.message();
      return false;
    }
  } else if (!make_ca(dir_, "ca") || !make_ca(dir_, "untrusted-ca")) {
    *why = "openssl could not make the test CA";
    return false;
  }
  ca_file_ = dir_ / "ca.crt";
  auto [cert, key] = make_cert("localhost", true);
  if (cert.empty()) {
    *why = "openssl could not make the server certificate";
    return false;
  }
  fs::create_directories(dir_ / "run");
  fs::create_directories(dir_ / "home");
  // Every user is written before the server starts: Dovecot re-reads a changed password
  // file at most once a second, so a user added later may not log in at once.
  std::string users;
  for (int i = 0; i < kUsers; ++i) {
    const MailUser u = user_at(i, false), a = user_at(i, true);
    users += u.address + ":{PLAIN}" + u.password + "\n";
    users += a.address + ":{PLAIN}" + a.password + "\n";
  }
  write_file(dir_ / "passwd", users, fs::perms(0644));

  // As root: the packaged service users and nobody as the mail user. Otherwise everything
  // runs as the current user.
  std::string internal_user = "dovecot", login_user = "dovenull";
  mail_uid_ = 65534;
  mail_gid_ = 65534;
  if (::geteuid() != 0) {
    passwd* pw = ::getpwuid(::geteuid());
    internal_user = login_user = pw ? pw->pw_name : "";
    mail_uid_ = ::geteuid();
    mail_gid_ = ::getegid();
  } else if (::chown((dir_ / "home").c_str(), mail_uid_, mail_gid_) != 0) {
    *why = "cannot hand the mail folder to the mail user";
    return false;
  }

  for (int attempt = 0; attempt < 3; ++attempt) {
    port_ = free_loopback_port();
    std::ostringstream c;
    const std::string d = dir_.string();
    c << "base_dir = " << d << "/run\n"
      << "state_dir = " << d << "/state\n"
      << "log_path = " << d << "/dovecot.log\n"
      << "default_internal_user = " << internal_user << "\n"
      << "default_login_user = " << login_user << "\n"
      << "protocols = imap\nlisten = 127.0.0.1\n"
      << "ssl = required\nssl_cert = <" << cert.string() << "\nssl_key = <" << key.string() << "\n"
      << "auth_mechanisms = plain login\n"
      << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u " << d
      << "/passwd\n}\n"
      << "userdb {\n  driver = static\n  args = uid=" << mail_uid_ << " gid=" << mail_gid_
      << " home=" << d << "/home/%u allow_all_users=yes\n}\n"
      << "first_valid_uid = 1\nfirst_valid_gid = 1\n"
      << "mail_location = maildir:~/Maildir\n"
      << "namespace inbox {\n  inbox = yes\n  separator = /\n";
    std::vector<Folder> folders = folders_;
    if (folders.empty()) {
      for (const char* role : {"Sent", "Drafts", "Trash", "Junk", "Archive"})
        folders.push_back({role, std::string("\\") + role});
    }
    for (const auto& f : folders) {
      c << "  mailbox \"" << f.name << "\" {\n";
      if (!f.use.empty()) c << "    special_use = " << f.use << "\n";
      c << "    auto = create\n  }\n";
    }
    c << "}\n"
      << "service imap-login {\n  inet_listener imap {\n    port = 0\n  }\n"
      << "  inet_listener imaps {\n    port = " << port_ << "\n    ssl = yes\n  }\n}\n"
      << "service anvil {\n  chroot =\n}\n"
      << settings_;
    config_ = dir_ / "dovecot.conf";
    write_file(config_, c.str(), fs::perms(0644));

    if (serve(dovecot)) {
      // The shared server's authority is the one the process trusts.
      if (!authority) ::setenv("SSL_CERT_FILE", ca_file_.c_str(), 1);
      return true;
    }
  }
  std::ifstream log(dir_ / "dovecot.log");
  std::stringstream text;
  text << log.rdbuf();
  *why = "dovecot did not start: " + text.str();
  return false;
}

Dovecot::~Dovecot() {
  if (pid_ > 0) {
    ::kill(own_group_ ? -pid_ : pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

MailUser Dovecot::user_at(int i, bool ascii) const {
  MailUser u;
  u.address = user_prefix_ + (ascii ? "plain" : "user") + std::to_string(i) + "@example.test";
  u.password =
      ascii ? "plain-password-" + std::to_string(i) : "pw " + std::to_string(i) + " \"\xC3\xA4\"";
  return u;
}

MailUser Dovecot::new_user(bool ascii_password) {
  static std::mutex m;
  std::lock_guard<std::mutex> g(m);
  const int i = next_user_++;
  if (i >= kUsers) ADD_FAILURE() << "the Dovecot fixture ran out of users";
  return user_at(i, ascii_password);
}

int Dovecot::doveadm(const std::vector<std::string>& args, std::string* out,
                     const std::string& input) const {
  std::vector<std::string> argv{find_program("doveadm"), "-c", config_.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, input, out);
}

bool Dovecot::save(const MailUser& user, const std::string& folder,
                   const std::string& message) const {
  std::string out;
  const int rc = doveadm({"save", "-u", user.address, "-m", folder}, &out, message);
  if (rc != 0) ADD_FAILURE() << "doveadm save: " << out;
  return rc == 0;
}

bool Dovecot::save_all(const MailUser& user, const std::string& folder,
                       const std::vector<std::string>& messages) const {
  // One `doveadm save` a message costs a process start each (a fifth of a second): the
  // messages are written into a maildir of their own and imported in one run. Dovecot numbers
  // a maildir's new files in the order of the time their names start with, so a count there
  // keeps them in order; like `save`, the import stores them with LF line ends, no flags and
  // now as their arrival.
  static std::mutex m;
  static int n = 0;
  fs::path src;
  {
    std::lock_guard<std::mutex> g(m);
    src = dir_ / ("seed" + std::to_string(n++));
  }
  const fs::path box = folder == "INBOX" ? src : src / folder;
  for (const char* sub : {"new", "cur", "tmp"}) fs::create_directories(box / sub);
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto name = std::to_string(1000000000 + i) + ".M0P0.seed";
    if (!write_file(box / "new" / name, messages[i], fs::perms(0644))) {
      ADD_FAILURE() << "cannot write " << box / "new" / name;
      return false;
    }
  }
  bool ok = true;
  if (::geteuid() == 0) {
    // The import runs as the mail user and keeps its lists beside the messages.
    for (const auto& e : fs::recursive_directory_iterator(src))
      ok = ok && ::lchown(e.path().c_str(), mail_uid_, mail_gid_) == 0;
    ok = ok && ::chown(src.c_str(), mail_uid_, mail_gid_) == 0;
  }
  std::string out;
  const int rc = ok ? doveadm({"import", "-u", user.address, "-s",
                               "maildir:" + src.string() + ":LAYOUT=fs:INDEX=MEMORY", "", "mailbox",
                               folder, "all"},
                              &out)
                    : -1;
  std::error_code ec;
  fs::remove_all(src, ec);
  if (rc != 0)
    ADD_FAILURE() << "doveadm import: " << (ok ? out : "cannot hand over " + src.string());
  return rc == 0;
}

std::string Dovecot::fetch(const MailUser& user, const std::string& fields,
                           const std::string& folder, const std::string& query) const {
  std::string out;
  std::vector<std::string> args{"fetch", "-u", user.address, fields, "mailbox", folder};
  std::istringstream q(query);
  for (std::string w; q >> w;) args.push_back(w);
  doveadm(args, &out);
  return out;
}

void Dovecot::kick(const MailUser& user) const {
  doveadm({"kick", user.address});
}

std::pair<std::filesystem::path, std::filesystem::path> Dovecot::make_cert(const std::string& name,
                                                                           bool trusted) const {
  static std::mutex m;
  std::lock_guard<std::mutex> g(m);
  static int n = 0;
  const std::string stem = "cert" + std::to_string(n++);
  const fs::path key = dir_ / (stem + ".key"), csr = dir_ / (stem + ".csr"),
                 crt = dir_ / (stem + ".crt"), ext = dir_ / (stem + ".ext");
  const bool ip = name.find_first_not_of("0123456789.") == std::string::npos;
  std::string san = std::string(ip ? "IP:" : "DNS:") + name;
  if (name == "localhost") san += ",IP:127.0.0.1";  // the fixture's own server
  write_file(ext, "subjectAltName=" + san + "\n", fs::perms(0644));
  const std::string ca = trusted ? "ca" : "untrusted-ca";
  if (run({openssl(), "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
           "-keyout", key.string(), "-out", csr.string(), "-subj", "/CN=" + name},
          "", nullptr) != 0 ||
      run({openssl(), "x509", "-req", "-in", csr.string(), "-CA", (dir_ / (ca + ".crt")).string(),
           "-CAkey", (dir_ / (ca + ".key")).string(), "-CAcreateserial", "-out", crt.string(),
           "-days", "3", "-extfile", ext.string()},
          "", nullptr) != 0) {
    return {};
  }
  fs::permissions(key, fs::perms(0600));
  return {crt, key};
}

}  // namespace qd::test
