// check_update and install_update against the local HTTPS update fake: manifest answers,
// signed downloads, and failures that must leave the executable as it was.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>
#include <future>

#include "ipc/command_harness.hpp"
#include "lib/queue_executor.hpp"
#include "platform/shell.hpp"
#include "support/http_fake.hpp"
#include "support/update_signer.hpp"
#include "update/updater.hpp"

namespace qd::update {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kHost = "updates.example.test";
constexpr const char* kManifestPath = "/api/updates/linux/x86_64/" QD_VERSION;

// Counts restarts in place of performing them; the other calls report success and do nothing.
class RestartShell : public Shell {
 public:
  Result<void> open_uri(const std::string&) override { return {}; }
  Result<void> notify(const std::string&, const std::string&) override { return {}; }
  Result<bool> autostart_enabled() override { return false; }
  Result<void> set_autostart(bool) override { return {}; }
  Result<void> restart() override {
    ++restarts;
    return {};
  }
  int restarts = 0;
};

// Sorted because directory iteration has no defined order. Comparing the full listing also reveals
// temporary files left beside the executable.
std::vector<std::string> folder_listing(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

class UpdateCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake_.ok());
    ASSERT_TRUE(signer_.ok());
    std::filesystem::create_directories(bin_);
    std::ofstream(exe_) << "old build";
    ::chmod(exe_.c_str(), 0751);
    App& app = h_.app();
    // The placeholders must expand to the path in kManifestPath, the only manifest route the fake
    // serves.
    app.endpoints.update_url =
        std::string("https://") + kHost + "/api/updates/{{target}}/{{arch}}/{{current_version}}";
    app.endpoints.update_public_key = signer_.public_key_b64();
    app.endpoints.connect_to = fake_.connect_to({kHost});
    app.endpoints.update_executable = exe_.string();
    app.shell = shell_;
    app.main = &main_;
    dispatcher_ = std::make_unique<ipc::Dispatcher>(app);
  }

  // Runs an asynchronous command and waits for its answer.
  ipc::Answer call(const std::string& name) {
    // The callback refers to this local promise, so the function must block until the answer
    // arrives; returning earlier would leave a dangling reference.
    std::promise<ipc::Answer> done;
    dispatcher_->invoke_handler(name, json::object(),
                                [&](ipc::Answer a) { done.set_value(std::move(a)); });
    return done.get_future().get();
  }

  // Serves `artefact` as the download of a newer release, signed by `sig`.
  void offer(const std::string& artefact, const std::string& sig, json download = json::object()) {
    // The file is complete and closed before the routes that name it are installed. The download
    // argument may add entries such as a status or a truncation to the route.
    std::ofstream(fake_.dir() / "artefact", std::ios::binary) << artefact;
    download["body_file"] = (fake_.dir() / "artefact").string();
    json manifest = {
        {"version", "9.0.0"},
        {"platforms",
         {{"linux-x86_64",
           {{"url", std::string("https://") + kHost + "/dl/quordesk"}, {"signature", sig}}}}}};
    fake_.set_routes({{kManifestPath, {{"body", manifest.dump()}}}, {"/dl/quordesk", download}});
  }

  void expect_untouched() {
    EXPECT_EQ(test::read_file(exe_), "old build");
    EXPECT_EQ(folder_listing(bin_), std::vector<std::string>{"quordesk"});
    // Drains the queue first, since a restart that was posted but not yet run would otherwise be
    // missed by the count.
    main_.run_pending();
    EXPECT_EQ(shell_->restarts, 0);
  }

  std::string log() { return test::read_file(h_.data_dir() / "durideda-debug.log"); }

  // Declaration order matters from here on: trust_ needs the CA file of fake_, signer_ and bin_
  // need the folder of keys_, and exe_ needs bin_. Reordering would use members before they are
  // constructed.
  test::HttpFake fake_{{kHost}};
  test::ScopedEnv trust_{"SSL_CERT_FILE", fake_.ca_file().c_str()};
  test::TempDir keys_;
  test::UpdateSigner signer_{keys_.path()};
  test::CommandHarness h_{make_memory_store()};
  std::filesystem::path bin_ = keys_.path() / "bin";
  std::filesystem::path exe_ = bin_ / "quordesk";
  std::shared_ptr<RestartShell> shell_ = std::make_shared<RestartShell>();
  QueueExecutor main_;
  std::unique_ptr<ipc::Dispatcher> dispatcher_;
};

TEST_F(UpdateCommands, CheckAnswers) {
  // Starts with a comma because it continues an object that each case has opened with its version;
  // the case then adds the closing brace.
  const std::string top = R"(,"url":"https://x/y","signature":"s")";
  struct Case {
    json route;
    const char* ok;     // the answer as JSON text, or nullptr
    const char* error;  // else the error text
  };
  // A null answer means there is nothing newer: the same version, an older one, a pre-release of
  // the current one, the current one with build metadata, or status 204. The dated case also fixes
  // the output format, in which 09:05:00Z becomes 9:05:00.0 +00:00:00 with no leading zero on the
  // hour.
  const Case cases[] = {
      {{{"body", R"({"version":")" QD_VERSION "\"" + top + "}"}}, "null", nullptr},
      {{{"body",
         R"({"version":"9.0.0","notes":"Fixes","pub_date":"2026-07-20T09:05:00Z")" + top + "}"}},
       R"({"version":"9.0.0","notes":"Fixes","date":"2026-07-20 9:05:00.0 +00:00:00"})",
       nullptr},
      {{{"body", R"({"version":"9.0.0")" + top + "}"}},
       R"({"version":"9.0.0","notes":null,"date":null})",
       nullptr},
      {{{"body", R"({"version":"0.0.9")" + top + "}"}}, "null", nullptr},
      {{{"body", R"({"version":")" QD_VERSION "-rc.1\"" + top + "}"}}, "null", nullptr},
      {{{"body", R"({"version":")" QD_VERSION "+build.9\"" + top + "}"}}, "null", nullptr},
      {{{"status", 204}}, "null", nullptr},
      {{{"body", "<html>maintenance</html>"}},
       nullptr,
       "Couldn't reach the update server. Could not fetch a valid release JSON from the remote"},
      {{{"body", R"({"version":"1.0.x")" + top + "}"}},
       nullptr,
       "Couldn't reach the update server. Could not fetch a valid release JSON from the remote"},
      {{{"body",
         R"({"version":"9.0.0","platforms":{"darwin-aarch64":{"url":"u","signature":"s"}}})"}},
       nullptr,
       "Couldn't reach the update server. the update offers no build for linux-x86_64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route.dump());
    fake_.set_routes({{kManifestPath, c.route}});
    auto a = call("check_update");
    if (c.ok) {
      ASSERT_TRUE(a.ok) << a.error;
      // Comparing the dumped text checks the order of the keys as well as their values.
      EXPECT_EQ(a.value.dump(), c.ok);
    } else {
      ASSERT_FALSE(a.ok);
      EXPECT_EQ(a.error, c.error);
    }
  }
  // Repeated "latest version" checks are logged once within the hour.
  EXPECT_EQ(test::count_of(log(), "update check: already on the latest version"), 1);
  EXPECT_EQ(fake_.requests().at(0)["headers"]["Accept"], "application/json");
}

TEST_F(UpdateCommands, CheckWithoutAServerOrTrust) {
  h_.app().endpoints.connect_to = {std::string(kHost) + ":443:127.0.0.1:9"};
  auto a = call("check_update");
  ASSERT_FALSE(a.ok);
  EXPECT_TRUE(a.error.starts_with("Couldn't reach the update server. ")) << a.error;

  h_.app().endpoints.connect_to = fake_.connect_to({kHost});
  // An empty CA file leaves nothing to verify the server's certificate against, so the connection
  // fails during the TLS handshake and the fake records no request.
  test::ScopedEnv untrusted("SSL_CERT_FILE", "/dev/null");
  a = call("check_update");
  ASSERT_FALSE(a.ok);
  EXPECT_TRUE(a.error.starts_with("Couldn't reach the update server. ")) << a.error;
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(UpdateCommands, AnUpdaterThatCannotBeBuiltFailsUnloggedWithoutTheLeadIn) {
  h_.app().endpoints.update_public_key = "bm90IGEga2V5";
  for (const char* cmd : {"check_update", "install_update"}) {
    auto a = call(cmd);
    EXPECT_EQ(a.error, "the update public key is not a minisign public key") << cmd;
  }
  // The bad key is still set here, so getting the endpoint message shows that a missing endpoint
  // is reported ahead of an invalid key.
  h_.app().endpoints.update_url.clear();
  for (const char* cmd : {"check_update", "install_update"}) {
    auto a = call(cmd);
    EXPECT_EQ(a.error, "Updater does not have any endpoints set.") << cmd;
  }
  EXPECT_EQ(log().find("update"), std::string::npos);
  EXPECT_TRUE(fake_.requests().empty());
  expect_untouched();
}

TEST_F(UpdateCommands, GoodSignaturesReplaceAndRestart) {
  for (bool prehashed : {true, false}) {
    SCOPED_TRACE(prehashed ? "ED" : "Ed");
    // Truncating the existing file keeps its mode, so the second round also starts from 0751 and
    // tests that the mode is carried over.
    std::ofstream(exe_) << "old build";
    const std::string build = std::string("new build ") + (prehashed ? "ED" : "Ed");
    offer(build, signer_.sign(build, prehashed));
    shell_->restarts = 0;
    auto a = call("install_update");
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(test::read_file(exe_), build);
    struct stat st {};
    ::stat(exe_.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    EXPECT_EQ(folder_listing(bin_), std::vector<std::string>{"quordesk"});
    // The answer has already been received at this point; the restart happens only once the main
    // queue runs.
    main_.run_pending();
    EXPECT_EQ(shell_->restarts, 1);
  }
  EXPECT_EQ(test::count_of(log(), "update: installed, restarting"), 2);
  bool octet = false;
  for (const auto& q : fake_.requests())
    octet |= q["path"] == "/dl/quordesk" && q["headers"]["Accept"] == "application/octet-stream";
  EXPECT_TRUE(octet);
}

TEST_F(UpdateCommands, FailuresLeaveTheExecutableAlone) {
  test::TempDir other_dir;
  test::UpdateSigner other(other_dir.path());
  ASSERT_TRUE(other.ok());
  const std::string build = "new build";
  const std::string good = signer_.sign(build, true);
  struct Case {
    const char* name;
    std::string artefact;
    std::string sig;
    json download;
    std::string error;  // a part of the error text
  };
  // Each row breaks one link of the chain. A signature by another key is refused on its key id;
  // once that id is replaced with ours, the row gets past that check and fails on the signature
  // itself. The altered trusted comment leaves the artefact and its signature intact, so the
  // comment must be verified separately.
  const Case cases[] = {
      {"other key", build, other.sign(build, true), json::object(), "another key"},
      {"flipped byte", "new bui1d", good, json::object(), "does not match"},
      {"key id of ours, signature of another", build,
       test::UpdateSigner::with_key_id_of(other.sign(build, false), good), json::object(),
       "does not match"},
      {"altered trusted comment", build, test::UpdateSigner::with_trusted_comment(good, "x"),
       json::object(), "trusted comment"},
      {"truncated download", build, good, {{"truncate", 4}}, ""},
      {"404", build, good, {{"status", 404}}, "Download request failed with status: 404 Not Found"},
  };
  // Rows share one executable without resetting it, which works because each must leave it
  // untouched for the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    offer(c.artefact, c.sig, c.download);
    auto a = call("install_update");
    ASSERT_FALSE(a.ok);
    EXPECT_NE(a.error.find(c.error), std::string::npos) << a.error;
    expect_untouched();
  }
  fake_.set_routes({{kManifestPath, {{"status", 204}}}});
  auto a = call("install_update");
  EXPECT_EQ(a.error, "No update available.");
  expect_untouched();
  EXPECT_EQ(test::count_of(log(), "installed"), 0);
}

TEST_F(UpdateCommands, DownloadOverTheSizeLimitIsRefused) {
  const std::string build(4096, 'b');
  offer(build, signer_.sign(build, true));
  UpdaterSettings s;
  s.public_key = signer_.public_key_b64();
  s.connect_to = fake_.connect_to({kHost});
  // One byte below the 4096-byte build. The signature is valid, so the size is the only reason to
  // refuse.
  s.limits.max_body = 4095;
  Release r{
      "9.0.0", {}, {}, std::string("https://") + kHost + "/dl/quordesk", signer_.sign(build, true)};
  std::promise<Result<void>> done;
  // The coroutine reaches its captures through this closure, so the closure has a name and stays
  // alive while get() below waits.
  auto task = [&]() -> rt::Task<void> {
    auto installing = install_release(s, r, exe_);
    done.set_value(co_await std::move(installing));
  };
  rt::spawn(task());
  auto got = done.get_future().get();
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().text.find("larger than"), std::string::npos);
  expect_untouched();
}

// Runs in a child without privileges (see ReadOnlyFolderAsAnUnprivilegedUser).
TEST(UpdateInstallChild, ReadOnlyFolder) {
  const char* exe = std::getenv("QD_CHILD_EXE");
  const char* url = std::getenv("QD_CHILD_URL");
  if (!exe || !url) GTEST_SKIP() << "run by ReadOnlyFolderAsAnUnprivilegedUser";
  UpdaterSettings s;
  // Placeholder key and signature are enough, because the folder is checked before either is used.
  s.public_key = "unused";
  Release r{"9.0.0", {}, {}, url, "unused"};
  std::promise<Result<void>> done;
  const std::filesystem::path target = exe;
  auto task = [&]() -> rt::Task<void> {
    auto installing = install_release(s, r, target);
    done.set_value(co_await std::move(installing));
  };
  rt::spawn(task());
  auto got = done.get_future().get();
  ASSERT_FALSE(got);
  EXPECT_NE(
      got.error().text.find(std::filesystem::path(exe).parent_path().string() + " is not writable"),
      std::string::npos)
      << got.error().text;
}

// The attempt in a forked child dropped to nobody, when nobody cannot run this binary (a
// build folder inside a private home): the folder check comes before any network step, so a
// run time of the child's own suffices.
int install_as_nobody_in_fork(const std::filesystem::path& exe, const std::string& url) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const passwd* pw = ::getpwnam("nobody");
    // Groups go first and the user id last: once the user id is dropped, the process may no longer
    // change its groups. Exit code 3 marks a failure to drop privileges, apart from 1 for an
    // unexpected install result.
    if (!pw || ::setgroups(0, nullptr) != 0 ||
        ::setresgid(pw->pw_gid, pw->pw_gid, pw->pw_gid) != 0 ||
        ::setresuid(pw->pw_uid, pw->pw_uid, pw->pw_uid) != 0)
      ::_exit(3);
    // Only the forking thread exists in the child, so threads of the parent's runtime can't run
    // the task; this context runs it on the current thread.
    boost::asio::io_context ctx;
    UpdaterSettings s;
    Release r{"9.0.0", {}, {}, url, "unused"};
    std::optional<Result<void>> out;
    auto task = [&]() -> rt::Task<void> {
      auto installing = install_release(s, r, exe);
      out = co_await std::move(installing);
    };
    boost::asio::co_spawn(ctx, task(), boost::asio::detached);
    ctx.run();
    const bool refused = out && !*out &&
                         out->error().text.find(exe.parent_path().string() + " is not writable") !=
                             std::string::npos;
    ::_exit(refused ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // 128 stands for a child that didn't exit normally, so a crash can't pass for the expected 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

TEST_F(UpdateCommands, ReadOnlyFolderAsAnUnprivilegedUser) {
  // Root ignores permission bits, so the attempt runs as nobody.
  ::chmod(keys_.path().c_str(), 0755);
  ::chmod(bin_.c_str(), 0555);
  const std::string self = test::self_exe();
  const std::string url = std::string("https://") + kHost + "/dl/quordesk";
  const std::vector<std::string> drop = {"setpriv", "--reuid=nobody", "--regid=nogroup",
                                         "--clear-groups"};
  // Without root the test binary can simply be started again as the same user. As root, a probe
  // asks whether nobody may execute it, and if not, the fork variant is used.
  bool nobody_runs_self = ::geteuid() != 0;
  if (!nobody_runs_self) {
    std::vector<std::string> probe = drop;
    probe.insert(probe.end(), {"/usr/bin/test", "-x", self});
    test::ChildProcess p(probe);
    nobody_runs_self = p.wait() == 0;
  }
  if (::geteuid() == 0 && !nobody_runs_self) {
    EXPECT_EQ(install_as_nobody_in_fork(exe_, url), 0);
  } else {
    std::vector<std::string> argv;
    if (::geteuid() == 0) argv = drop;
    // The filter limits the child to the one test that reads the two environment variables set
    // below.
    argv.insert(argv.end(), {self, "--gtest_filter=UpdateInstallChild.ReadOnlyFolder"});
    test::ChildProcess child(argv, {{"QD_CHILD_EXE", exe_.string()}, {"QD_CHILD_URL", url}},
                             keys_.path() / "child.log");
    auto code = child.wait();
    ASSERT_EQ(code, 0) << test::read_file(keys_.path() / "child.log");
    // A skipped test also exits with 0, so the exit code alone wouldn't prove that the install was
    // attempted; the summary must count one passed test.
    EXPECT_NE(test::read_file(keys_.path() / "child.log").find("[  PASSED  ] 1 test"),
              std::string::npos)
        << test::read_file(keys_.path() / "child.log");
  }
  ::chmod(bin_.c_str(), 0755);
  expect_untouched();
  // No request may have reached the server, since the folder check precedes the download.
  EXPECT_TRUE(fake_.requests().empty());
}

}  // namespace
}  // namespace qd::update
