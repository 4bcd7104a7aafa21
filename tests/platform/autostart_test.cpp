/*
 * Switches the login entry on and off and checks the desktop file this writes, its quoting and its
 * location. The environment variables are pointed at a temporary folder first, because the
 * location is worked out from them and would otherwise be the user's own autostart folder.
 */
#include "platform/autostart.hpp"

#include <gtest/gtest.h>

#include "platform/child_process.hpp"
#include "support/temp_dir.hpp"

namespace qd {
namespace {

using test::ScopedEnv;
using test::TempDir;

TEST(Autostart, EntryStartsTheExecutableWithoutArgumentsQuotedForItsSpace) {
  TempDir tmp;
  ScopedEnv cfg("XDG_CONFIG_HOME", tmp.path().c_str());
  const std::filesystem::path exe = "/opt/Quor Desk/bin/quordesk";

  ASSERT_FALSE(*autostart_is_enabled());
  // The test does not make the "autostart" folder, so switching on has to create it.
  ASSERT_TRUE(set_autostart_entry(true, exe).ok());
  ASSERT_TRUE(*autostart_is_enabled());

  auto path = tmp.path() / "autostart" / "com.quordesk.app.desktop";
  EXPECT_EQ(*autostart_entry_path(), path);
  std::string text = test::read_file(path);
  EXPECT_EQ(text,
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=QuorDesk\n"
            "Comment=Start QuorDesk at login\n"
            "Exec=\"/opt/Quor Desk/bin/quordesk\"\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");

  // Switching on again rewrites the same entry; off removes it, twice is harmless.
  ASSERT_TRUE(set_autostart_entry(true, exe).ok());
  EXPECT_EQ(test::read_file(path), text);
  ASSERT_TRUE(set_autostart_entry(false, exe).ok());
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(*autostart_is_enabled());
  EXPECT_TRUE(set_autostart_entry(false, exe).ok());
}

// Two layers of escaping add up. Quoting puts a backslash before '$', '"' and '\', and the file's
// string rules then double each backslash: "$HOME" is written with two, and a single backslash in
// the path becomes four. A '%' is doubled because it would start a field code, but needs no
// quotes.
TEST(Autostart, ExecQuotingFollowsTheDesktopEntryRules) {
  const std::pair<const char*, const char*> cases[] = {
      {"/usr/bin/quordesk", "Exec=/usr/bin/quordesk\n"},
      {"/opt/a b/quordesk", "Exec=\"/opt/a b/quordesk\"\n"},
      {"/opt/50%/quordesk", "Exec=/opt/50%%/quordesk\n"},
      {"/opt/$HOME/q", "Exec=\"/opt/\\\\$HOME/q\"\n"},
      {"/opt/a\"b/q", "Exec=\"/opt/a\\\\\"b/q\"\n"},
      {"/opt/back\\slash/q", "Exec=\"/opt/back\\\\\\\\slash/q\"\n"},
  };
  for (const auto& [exe, line] : cases) {
    auto text = autostart_entry_text(exe);
    ASSERT_TRUE(text.ok()) << exe;
    EXPECT_NE(text->find(line), std::string::npos) << exe << "\n" << *text;
  }
  // A path with a line break is refused.
  EXPECT_FALSE(autostart_entry_text("/opt/new\nline/q").ok());
}

// The XDG rules have relative paths ignored, so the default ".config" under HOME is used.
TEST(Autostart, RelativeConfigHomeFallsBackToHome) {
  TempDir tmp;
  ScopedEnv cfg("XDG_CONFIG_HOME", "relative/dir");
  ScopedEnv home("HOME", tmp.path().c_str());
  EXPECT_EQ(*autostart_entry_path(), tmp.path() / ".config/autostart/com.quordesk.app.desktop");
}

}  // namespace
}  // namespace qd
