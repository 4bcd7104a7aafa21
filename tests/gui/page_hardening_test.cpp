// The real window driven by a hostile or careless page: arguments the bridge cannot read,
// scripts in frames of the page, a web process that dies, and the modes of what the program
// and WebKit leave in the data folder.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>

#include "gui/program_fixture.hpp"

namespace qd {
namespace {

using test::ChildProcess;
using test::Program;

// The child of `parent` running WebKit's web process.
std::optional<pid_t> web_process_of(pid_t parent) {
  // Scans /proc for a process whose parent is `parent` and whose name matches. The result is empty
  // when none does, and the last match wins if there are several.
  std::optional<pid_t> found;
  DIR* d = ::opendir("/proc");
  if (!d) return found;
  while (dirent* e = ::readdir(d)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    // atoi gives 0 for entries that are not processes, such as "self" or "meminfo".
    if (pid <= 0) continue;
    std::string stat = test::read_file(std::filesystem::path("/proc") / e->d_name / "stat");
    // The name in stat stands in parentheses and may itself hold spaces or a ')', so the last ')'
    // ends it: "7 (a) b) S 1" gives "a) b".
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    const std::string comm = stat.substr(stat.find('(') + 1, close - stat.find('(') - 1);
    int ppid = 0;
    // Two past the ')' is the state letter, which %*c reads without counting. The parent's pid is
    // then the one conversion expected.
    if (std::sscanf(stat.c_str() + close + 2, "%*c %d", &ppid) != 1) continue;
    // The kernel keeps 15 characters of a process name, so the final "s" of WebKitWebProcess is
    // cut off.
    if (ppid == parent && comm.rfind("WebKitWebProces", 0) == 0) found = pid;
  }
  ::closedir(d);
  return found;
}

class Page : public Program {
 protected:
  // Runs `js` in the page after each load, as the page's own code would.
  void run_in_page(const std::string& js) {
    // Call this before the ChildProcess is made, since the program gets env_ at its start. The
    // temporary stream closes at the end of its statement, so the script is whole on disk by then.
    const auto file = tmp_.path() / "page-script.js";
    std::ofstream(file) << js;
    env_["QD_TEST_PAGE_SCRIPT"] = file.string();
  }
  // Gives up as soon as the program exits, and is false then even if the load line was logged.
  bool started(ChildProcess& p) {
    return test::eventually(
               [&] { return has(" client: initialLoad ok on attempt ") || !p.running(); }) &&
           p.running();
  }
};

TEST_F(Page, ArgumentsTheBridgeCannotReadGetAnArgumentErrorAndTheWindowLives) {
  // Each probe is awaited and logs either an answer or the error, so "probe done" comes after all
  // six outcomes. The cut emoji are lone halves of a surrogate pair, one in a value and one in a
  // key.
  run_in_page(R"JS((async () => {
    const b = window.__QUORDESK__;
    const log = (m) => b.invoke('client_log', { msg: m });
    const probe = async (what, args) => {
      try {
        await b.invoke('ping', args);
        await log(what + ': answered');
      } catch (e) {
        await log(what + ': ' + String(e));
      }
    };
    let deep = {};
    for (let i = 0; i < 30000; i++) deep = [deep];
    const cyclic = {};
    cyclic.self = cyclic;
    await probe('deep', { x: deep });
    await probe('cyclic', { x: cyclic });
    await probe('cut emoji', { body: 'draft text \ud83d' });
    await probe('cut emoji key', { ['\udc00']: 1 });
    await probe('just too deep', { x: JSON.parse('['.repeat(129) + ']'.repeat(129)) });
    await probe('whole emoji', { body: 'draft text \ud83d\ude00' });
    await log('probe done');
  })();)JS");
  ChildProcess p({exe_.string()}, env_, tmp_.path() / "out");
  ASSERT_TRUE(started(p)) << log();
  // An exit ends the wait too, leaving the expectations below to fail with the log shown.
  ASSERT_TRUE(test::eventually([&] { return has(" client: probe done\n") || !p.running(); }))
      << log();
  const std::string text = log();
  const std::string arg_error = "invalid args for command `ping`: ";
  for (const char* what : {"deep", "cyclic", "cut emoji", "cut emoji key", "just too deep"})
    EXPECT_NE(text.find(std::string(" client: ") + what + ": " + arg_error), std::string::npos)
        << what << "\n"
        << text;
  EXPECT_NE(text.find(" client: just too deep: " + arg_error + "nested deeper than 128 levels\n"),
            std::string::npos)
      << text;
  // The counterpart to the cut emoji: both halves together are valid text and must get through.
  EXPECT_NE(text.find(" client: whole emoji: answered\n"), std::string::npos) << text;
  // The refusals must come from reading the arguments, not from a check on who sent them.
  EXPECT_EQ(text.find("not from the application page"), std::string::npos) << text;
  EXPECT_EQ(text.find("web process"), std::string::npos) << text;
  EXPECT_TRUE(p.running());
}

// Text of a message that ends up as markup in the page or in a same-origin frame of it (an
// about:blank frame can reach parent.__QUORDESK__) must not run.
TEST_F(Page, ScriptsInsertedIntoThePageOrItsFramesNeverRun) {
  // Tries a script in a blank frame, an inline script and an onerror attribute, each of which
  // would log "script ran in". The image's error event is awaited, so its handler has had its
  // chance before "frames done".
  run_in_page(R"JS((async () => {
    const b = window.__QUORDESK__;
    const log = (m) => b.invoke('client_log', { msg: m });
    try {
      const call = (where) =>
        "parent.__QUORDESK__.invoke('client_log', { msg: 'script ran in " + where + "' })";
      const blank = document.createElement('iframe');
      document.body.appendChild(blank);
      blank.contentDocument.write('<script>' + call('frame') + '</' + 'script>');
      blank.contentDocument.close();
      const inline = document.createElement('script');
      inline.textContent = call('page');
      document.body.appendChild(inline);
      const holder = document.createElement('div');
      holder.innerHTML = '<img src="quordesk://app/missing.png" onerror="' + call('handler') + '">';
      const img = holder.querySelector('img');
      await new Promise((r) => { img.addEventListener('error', r); document.body.appendChild(holder); });
      await document.fonts.ready;
      const face = getComputedStyle(document.body).fontFamily.split(',')[0].replace(/["']/g, '').trim();
      const loaded = document.fonts.check('16px "Hanken Grotesk"');
      await log('style ' + face + (loaded ? ' loaded' : ' missing'));
    } catch (e) {
      await log('probe failed: ' + String(e));
    }
    await log('frames done');
  })();)JS");
  ChildProcess p({exe_.string()}, env_, tmp_.path() / "out");
  ASSERT_TRUE(started(p)) << log();
  ASSERT_TRUE(test::eventually([&] { return has(" client: frames done\n") || !p.running(); }))
      << log();
  const std::string text = log();
  EXPECT_EQ(text.find("script ran in"), std::string::npos) << text;
  // Without this, a probe that broke off early would pass simply because nothing ran.
  EXPECT_EQ(text.find("probe failed"), std::string::npos) << text;
  // The module script ran and the stylesheet with its bundled face applied under the policy.
  EXPECT_NE(text.find(" client: style Hanken Grotesk loaded\n"), std::string::npos) << text;
}

TEST_F(Page, APageWhoseWebProcessDiesIsLoadedAgain) {
  ChildProcess p({exe_.string()}, env_, tmp_.path() / "out");
  ASSERT_TRUE(started(p)) << log();
  auto web = web_process_of(p.pid());
  ASSERT_TRUE(web) << "no web process below " << p.pid();
  ::kill(*web, SIGKILL);
  // The text stops before the attempt number, so a load counts whichever attempt succeeded: one
  // from the start, one after the kill.
  ASSERT_TRUE(test::eventually([&] {
    return test::count_of(log(), " client: initialLoad ok on attempt ") == 2;
  })) << log();
  EXPECT_NE(log().find(" window: the page's web process crashed — loading the page again\n"),
            std::string::npos)
      << log();
  EXPECT_TRUE(p.running());
}

// lstat judges a link itself, not its target. The mask drops the file type, so 0100644 becomes
// 0644. A failed lstat gives 0, which matches neither expected mode.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST_F(Page, EverythingInTheDataFolderIsPrivateWhateverTheUmask) {
  // Under 000 a file created with 0666 keeps that mode, and under 022 it becomes 0644. Either
  // would fail the 0600 check below.
  for (mode_t mask : {mode_t{000}, mode_t{022}}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    // Clearing the folder keeps the first round's log from satisfying started() in the second, and
    // has its files made anew under the second mask.
    std::filesystem::remove_all(data_);
    std::filesystem::create_directories(data_);
    // An earlier run's folder and log, opened to other users with chmod, which the umask does not
    // affect. The program has to tighten what already exists as well as what it creates.
    std::ofstream(data_ / "durideda-debug.log") << "1 an older run\n";
    ::chmod(data_.c_str(), 0755);
    ::chmod((data_ / "durideda-debug.log").c_str(), 0644);
    const mode_t was = ::umask(mask);  // the program inherits it
    ChildProcess p({exe_.string()}, env_, tmp_.path() / "out");
    ::umask(was);
    ASSERT_TRUE(started(p)) << log();
    // Waits for a file in the web view's cache, so that the walk covers more than the log.
    ASSERT_TRUE(test::eventually([&] {
      return std::filesystem::exists(data_ / "webview" / "cache" / "hsts-storage.sqlite");
    })) << log();
    // The program has ended before the walk, so it cannot add or remove files during it.
    p.signal(SIGUSR2);
    EXPECT_EQ(p.wait(), 0);

    // The iterator below visits only what is inside the folder, so the folder itself is checked
    // here.
    EXPECT_EQ(mode_of(data_), 0700u);
    for (const auto& e : std::filesystem::recursive_directory_iterator(data_)) {
      // Linux reports a symlink's mode as 0777 whatever it points to.
      if (e.is_symlink() || e.is_socket()) continue;
      EXPECT_EQ(mode_of(e.path()), e.is_directory() ? 0700u : 0600u) << e.path();
    }
  }
}

}  // namespace
}  // namespace qd
