/*
 * Checks how save_attachment decodes base64 text and writes it under a free, cleaned-up name in
 * the downloads folder, and how that folder is looked up. The Downloads helper stands in for the
 * user's environment: it supplies a folder inside a temporary directory and records the files
 * handed over for opening. The name tests put files, links or folders in the way first and then
 * look at both the new file and what was there before. The last two tests cover downloads_dir and
 * the strict base64 decoder on their own.
 */
#include "messages/save_attachment.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "lib/base64_strict.hpp"
#include "lib/xdg_user_dirs.hpp"
#include "support/temp_dir.hpp"

namespace qd {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a missing file shows up as a content
// mismatch.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, const std::string& s) {
  // The temporary stream closes at the end of this statement, so the bytes are written out before
  // the function returns.
  std::ofstream(p, std::ios::binary) << s;
}

// The two callbacks in env hold a pointer to this object, so it must not be copied or moved. dir
// is built from tmp and has to stay declared after it. The folder itself is not created here.
struct Downloads {
  test::TempDir tmp;
  fs::path dir = tmp.path() / "Downloads";
  std::vector<fs::path> opened;
  SaveAttachmentEnv env{[this]() -> Result<fs::path> { return dir; },
                        [this](const fs::path& p) { opened.push_back(p); }};

  Result<std::string> save(std::string_view name,
                           std::string_view b64 = "aGVsbG8=", bool open = false) {
    return save_attachment(name, b64, open, env);
  }
  std::size_t entries() const {
    // With an error code, a missing folder gives the end iterator instead of an exception, so it
    // counts as zero entries.
    std::error_code ec;
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(dir, ec), fs::directory_iterator()));
  }
};

TEST(SaveAttachment, CleansAndNumbersNames) {
  // Each é takes two bytes in UTF-8. Of 255 bytes, ".pdf" leaves 251, and the cut falls back to
  // 250 so as not to split a character. With " (1)" added, 247 are left and the cut falls at 246.
  const std::string e300 = [] {
    std::string s;
    for (int i = 0; i < 300; ++i) s += "é";
    return s;
  }();
  // The number goes before the last extension only. Slashes and other special characters become
  // underscores and leading dots are dropped, so "../../etc/passwd" turns into "_.._etc_passwd". A
  // name with nothing left becomes "attachment".
  struct Case {
    std::string name;
    std::vector<std::string> existing;
    std::string want;
  } cases[] = {
      {"report.pdf", {}, "report.pdf"},
      {"report.pdf", {"report.pdf", "report (1).pdf"}, "report (2).pdf"},
      {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar (1).gz"},
      {"README", {"README"}, "README (1)"},
      {".bashrc", {}, "bashrc"},
      {"../../etc/passwd", {}, "_.._etc_passwd"},
      {"a:b*c?.txt", {}, "a_b_c_.txt"},
      {"  \u00a0 ...", {}, "attachment"},
      {"", {"attachment"}, "attachment (1)"},
      {"line\nbreak.txt", {}, "line_break.txt"},
      // Cut to 255 bytes on a character boundary, the extension kept.
      {e300 + ".pdf", {}, e300.substr(0, 250) + ".pdf"},
      {e300 + ".pdf", {e300.substr(0, 250) + ".pdf"}, e300.substr(0, 246) + " (1).pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Downloads d;
    fs::create_directories(d.dir);
    for (const auto& e : c.existing) write_file(d.dir / e, "old");
    auto r = d.save(c.name);
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_EQ(*r, (d.dir / c.want).string());
    EXPECT_LE(fs::path(*r).filename().string().size(), 255u);
    EXPECT_EQ(read_file(*r), "hello");
    // The files that were there first must keep their contents.
    for (const auto& e : c.existing) EXPECT_EQ(read_file(d.dir / e), "old");
  }
}

TEST(SaveAttachment, NeverFollowsOrReplacesWhatIsThere) {
  Downloads d;
  fs::create_directories(d.dir);
  const fs::path outside = d.tmp.path() / "outside.txt";
  write_file(outside, "precious");
  fs::create_symlink(outside, d.dir / "report.pdf");
  // A check that follows links would take this name for free, and a plain write would then create
  // the file "nowhere" outside the folder.
  fs::create_symlink(d.tmp.path() / "nowhere", d.dir / "report (1).pdf");  // dangling
  fs::create_directory(d.dir / "report (2).pdf");

  auto r = d.save("report.pdf");
  ASSERT_TRUE(r.ok()) << r.error().text;
  // A link, a dangling link and a directory each count as a taken name, which leaves number 3.
  EXPECT_EQ(*r, (d.dir / "report (3).pdf").string());
  EXPECT_EQ(read_file(outside), "precious");
  EXPECT_TRUE(fs::is_symlink(d.dir / "report.pdf"));
  EXPECT_FALSE(fs::exists(d.tmp.path() / "nowhere"));
}

TEST(SaveAttachment, StrictBase64RefusalsWriteNothing) {
  // Covers missing padding, line breaks, a space, text after the padding, a foreign character and,
  // in "aGVsbG9=", unused low bits in the last digit that are not zero.
  for (const char* bad : {"aGVsbG8", "aGVsbG8=\n", "aGVs bG8=", "aGVsbG9=", "aGVsbG8=A",
                          "a===", "aGVsbG8*", "aGVs\r\nbG8="}) {
    SCOPED_TRACE(bad);
    Downloads d;
    auto r = d.save("x.txt", bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ErrorKind::Other);
    EXPECT_EQ(r.error().text.rfind("decode: ", 0), 0u) << r.error().text;
    EXPECT_EQ(d.entries(), 0u);
  }
}

TEST(SaveAttachment, WritesBytesAndHandsTheFileOverOnlyWhenAsked) {
  Downloads d;
  auto quiet = d.save("a.bin", "AP8A", false);
  ASSERT_TRUE(quiet.ok());
  // The length is given because a plain C string would end at the first zero byte.
  EXPECT_EQ(read_file(*quiet), std::string("\x00\xff\x00", 3));
  EXPECT_TRUE(d.opened.empty());

  auto shown = d.save("run.sh", "IyEvYmluL3NoCg==", true);
  ASSERT_TRUE(shown.ok());
  EXPECT_EQ(d.opened, std::vector<fs::path>{fs::path(*shown)});
  struct stat st {};
  ASSERT_EQ(::stat(shown->c_str(), &st), 0);
  // The mask covers the execute bits of owner, group and others.
  EXPECT_EQ(st.st_mode & 0111, 0u);  // never executable

  // Empty text is valid base64 and gives an empty file, not an error.
  auto empty = d.save("empty.txt", "");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(fs::file_size(*empty), 0u);
}

TEST(SaveAttachment, MissingDownloadsFolderIsAnError) {
  SaveAttachmentEnv env{
      []() -> Result<fs::path> { return AppError::other("home folder not found"); }, nullptr};
  auto r = save_attachment("a.txt", "aGVsbG8=", false, env);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "no downloads dir: home folder not found");

  Downloads d;
  fs::create_directories(d.dir.parent_path());
  // A plain file at the folder's path means the folder can neither be created nor written into.
  write_file(d.dir, "a file where the folder should be");
  auto w = d.save("a.txt");
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().text.rfind("write: ", 0), 0u) << w.error().text;
}

TEST(DownloadsDir, FollowsTheUserDirsFile) {
  test::TempDir tmp;
  // HOME and the config folder both point into the temporary directory, so the real user's
  // settings play no part.
  test::ScopedEnv home("HOME", tmp.path().c_str());
  const fs::path config = tmp.path() / "cfg";
  test::ScopedEnv xdg("XDG_CONFIG_HOME", config.c_str());
  struct Case {
    std::optional<std::string> file;
    fs::path want;
  } cases[] = {
      {std::nullopt, tmp.path() / "Downloads"},
      {"XDG_DESKTOP_DIR=\"$HOME/Desk\"\n", tmp.path() / "Downloads"},
      {"# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Heruntergeladen\"\n", tmp.path() / "Heruntergeladen"},
      {"XDG_DOWNLOAD_DIR=\"/srv/dl\"\n", "/srv/dl"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", tmp.path() / "Downloads"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.value_or("<none>"));
    // Removes the file of the case before; the case without a file depends on it.
    fs::remove_all(config);
    if (c.file) {
      fs::create_directories(config);
      write_file(config / "user-dirs.dirs", *c.file);
    }
    auto d = downloads_dir();
    ASSERT_TRUE(d.ok());
    // A download folder set to the home folder itself counts as not set and falls back to
    // Downloads.
    EXPECT_EQ(*d, c.want);
  }
}

TEST(Base64Strict, DecodesCanonicalText) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"", ""}, {"Zg==", "f"}, {"Zm8=", "fo"}, {"Zm9v", "foo"}, {"+/+/", "\xfb\xff\xbf"}};
  // The inputs leave one, two and no bytes in the last group, and "+/+/" covers the two digits
  // that are not letters or numbers.
  for (const auto& c : cases) {
    auto r = decode_base64_strict(c.in);
    ASSERT_TRUE(std::holds_alternative<std::vector<std::uint8_t>>(r)) << c.in;
    const auto& v = std::get<std::vector<std::uint8_t>>(r);
    EXPECT_EQ(std::string(v.begin(), v.end()), c.out);
  }
}

}  // namespace
}  // namespace qd
