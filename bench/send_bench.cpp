// Sending a message with 25 MiB of attachments through smtp_send to a local aiosmtpd
// (tests/support/smtp_server.py under /usr/bin/python3, STARTTLS, a throw-away CA made with
// openssl): build, transfer and the Sent copy's share of the bytes. Peak memory as in
// content_bench (VmHWM growth over what the process held before, input included).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib/base64_text.hpp"
#include "lib/runtime.hpp"
#include "mail/account/mail_credentials.hpp"
#include "mail/smtp/smtp_send.hpp"
#include "platform/credentials.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

namespace {

using namespace qd;
namespace fs = std::filesystem;

// The key must stand at the start of the line and include its colon. stol skips the blanks after
// it and stops at the unit, so "VmRSS:    5120 kB" gives 5120; a key that is not found gives 0.
long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  return 0;
}

// The server, started once for the run and killed at exit.
struct Server {
  fs::path dir;
  pid_t pid = -1;
  int port = 0;
  bool ok = false;
  // Failed steps return instead of throwing, so the object counts as constructed, ok stays false
  // and the destructor still clears away what was made.
  Server() {
    // mkdtemp writes the chosen name into this array, so it cannot be a string literal.
    char tmpl[] = "/tmp/qd-send-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    const std::string d = "cd '" + dir.string() + "' && ";
    const std::string quiet = " >/dev/null 2>&1";
    if (std::system((d +
                     "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt "
                     "-days 2 -subj '/CN=Bench CA'" +
                     quiet)
                        .c_str()) != 0)
      return;
    // The client connects to an IP address, and certificate checking matches that against an IP
    // entry in subjectAltName. The temporary stream closes at the end of the statement, before
    // openssl reads the file.
    std::ofstream(dir / "san.ext") << "subjectAltName=IP:127.0.0.1\n";
    if (std::system((d +
                     "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr "
                     "-subj '/CN=127.0.0.1'" +
                     quiet)
                        .c_str()) != 0 ||
        std::system((d +
                     "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key "
                     "-CAcreateserial -out server.crt -days 2 -extfile san.ext" +
                     quiet)
                        .c_str()) != 0)
      return;
    fs::create_directories(dir / "spool");
    int fds[2];
    // Carries the server's first output line to this process; the child's standard output becomes
    // the write end.
    if (::pipe(fds) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::dup2(fds[1], 1);
      const std::string script = std::string(QD_BENCH_SOURCE_DIR) + "/tests/support/smtp_server.py";
      const std::string spool = (dir / "spool").string(), cert = (dir / "server.crt").string(),
                        key = (dir / "server.key").string();
      ::execl("/usr/bin/python3", "python3", script.c_str(), "--spool", spool.c_str(), "--cert",
              cert.c_str(), "--key", key.c_str(), "--user", "me@example.com", "--password", "pw",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    // Waits for the server to report its port. The parent has closed its own write end, so if the
    // child exits early the read sees end of file instead of blocking forever.
    std::string line;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(fds[0]);
    const auto at = line.find("\"starttls\": ");
    if (at == std::string::npos) return;
    // Twelve is the length of the searched key with its quotes, colon and blank; atoi then reads
    // digits up to the first other character.
    port = std::atoi(line.c_str() + at + 12);
    ::setenv("SSL_CERT_FILE", (dir / "ca.crt").c_str(), 1);
    // Set last, when the port is known and SSL_CERT_FILE points OpenSSL's default trust at the
    // throw-away CA.
    ok = true;
  }
  ~Server() {
    // The test matters: pid is -1 when no child was started, and kill(-1) would signal every
    // process this user may signal. Waiting for the child first means it no longer writes into the
    // folder being removed.
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// A linear congruential generator, so a seed always gives the same bytes. Bits 16 to 23 are used
// because the low bits of such a generator repeat after short periods.
std::string pseudo_random_bytes(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  unsigned x = seed;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

void BM_Send25MiB(benchmark::State& state) {
  Server server;
  if (!server.ok) {
    state.SkipWithError("the SMTP server did not start");
    return;
  }
  auto creds = make_memory_store();
  (void)keyring_set_password(*creds, "me@example.com", "pw");
  AccountRecord account;
  account.name = "Me";
  account.email = "me@example.com";
  account.smtp_host = "127.0.0.1";
  account.smtp_port = static_cast<std::uint16_t>(server.port);
  account.secret_ref = "me@example.com";
  SendInput in;
  in.to = "bob@example.com";
  in.subject = "files";
  in.body = "attached";
  // Five files of 5 MiB make the 25 MiB; as base64 text each input holds about a third more.
  for (unsigned i = 0; i < 5; ++i)
    in.attachments.push_back({"file" + std::to_string(i) + ".bin", "application/octet-stream",
                              encode_base64(pseudo_random_bytes(5u << 20, i))});
  SmtpDeps deps;
  deps.credentials = creds;
  // The Sent copy keeps the shared bytes until it has run, as the real one does.
  deps.sent_copy = [](AccountRecord, std::shared_ptr<const std::string> bytes) {
    benchmark::DoNotOptimize(bytes->size());
  };
  // One input per iteration, made before the measurement: the send takes it over, as
  // send_message and the outbox hand theirs over.
  std::vector<SendInput> inputs(static_cast<std::size_t>(state.max_iterations), in);
  // Read after the inputs exist, so their memory is part of the baseline.
  const long before = status_kib("VmRSS:");
  // Writing 5 resets VmHWM to the current resident size; without it the peak of preparing the
  // inputs would count. The temporary closes at once, so the reset takes effect before the loop.
  std::ofstream("/proc/self/clear_refs") << "5";
  std::size_t i = 0;
  for (auto _ : state) {
    // get() waits for each send, so they run one after another and their memory does not add up
    // through overlap.
    auto sent = rt::asio::co_spawn(rt::io(), smtp_send_only(deps, account, std::move(inputs[i++])),
                                   rt::asio::use_future);
    (void)sent.get();
  }
  // One peak over all the iterations, not an average.
  const double peak_mib = static_cast<double>(status_kib("VmHWM:") - before) / 1024.0;
  state.counters["attachments_MiB"] = 25;
  state.counters["peak_over_input_MiB"] = peak_mib;
}
BENCHMARK(BM_Send25MiB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
