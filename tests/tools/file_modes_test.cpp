// Modes of what the program leaves in the data folder and elsewhere, whatever umask the user
// runs it with and whatever modes an earlier run left.
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// Runs the built qd-invoke through a shell under three umasks and checks the permission bits it
// leaves behind. Each round seeds a data folder with wide modes, sends one request that saves an
// attachment, then walks the data folder and looks at the saved file under HOME. Bits are read
// with lstat, so a link is judged itself and not its target, and a path that can't be read yields
// 0, which matches no expected mode.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Comparing text makes a failure print as 0755 and not as decimal 493.
std::string octal(mode_t m) {
  char b[8];
  std::snprintf(b, sizeof b, "%04o", static_cast<unsigned>(m));
  return b;
}

TEST(FileModes, DataFolderIsPrivateAndFoldersElsewhereFollowTheUmaskUpTo0755) {
  struct Case {
    const char* umask;
    mode_t downloads, saved;
  };
  // The first row shows the cap: umask 000 would allow 0777 and 0666, yet 0755 and 0644 are
  // expected. Under 077 the umask is the tighter limit.
  const Case cases[] = {{"000", 0755, 0644}, {"022", 0755, 0644}, {"077", 0700, 0600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("umask ") + c.umask);
    qd::test::TempDir tmp;
    const fs::path data = tmp.path() / "appdata" / "com.quordesk.app";
    // What an earlier run under a wide umask left.
    fs::create_directories(data / "webview" / "data");
    std::ofstream(data / "durideda-debug.log") << "1 old line\n";
    std::ofstream(data / "webview" / "data" / "hsts-storage.sqlite") << "x";
    // Modes are set explicitly because the umask of the test process could already have narrowed
    // them at creation.
    for (const fs::path& p : {data, data / "webview", data / "webview" / "data"})
      ::chmod(p.c_str(), 0755);
    ::chmod((data / "durideda-debug.log").c_str(), 0644);
    ::chmod((data / "webview" / "data" / "hsts-storage.sqlite").c_str(), 0644);

    const fs::path home = tmp.path() / "home";
    fs::create_directories(home);
    std::ofstream(tmp.path() / "in.jsonl")
        << R"({"id":1,"cmd":"save_attachment","args":{"filename":"a.txt","dataB64":"QQ==","open":false}})"
        << "\n";
    // The umask is changed inside the spawned shell, so the test process keeps its own.
    const std::string cmd =
        "umask " + std::string(c.umask) + " && HOME='" + home.string() + "' XDG_CONFIG_HOME='" +
        (tmp.path() / "config").string() + "' APPDATA='" + (tmp.path() / "appdata").string() +
        "' '" QD_BINARY_DIR "/qd-invoke' < '" + (tmp.path() / "in.jsonl").string() + "' > '" +
        (tmp.path() / "out.jsonl").string() + "'";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << cmd;

    EXPECT_EQ(octal(mode_of(data)), "0700");
    // The iterator doesn't yield the top folder itself, hence the separate check before it.
    for (const auto& e : fs::recursive_directory_iterator(data)) {
      if (e.is_symlink() || e.is_socket()) continue;
      EXPECT_EQ(octal(mode_of(e.path())), e.is_directory() ? "0700" : "0600") << e.path();
    }
    EXPECT_EQ(octal(mode_of(home / "Downloads")), octal(c.downloads));
    EXPECT_EQ(octal(mode_of(home / "Downloads" / "a.txt")), octal(c.saved));
  }
}

}  // namespace
