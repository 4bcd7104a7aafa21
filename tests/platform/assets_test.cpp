/*
 * Checks how a requested path is turned into an entry of an asset table and a MIME type, using
 * small tables written here. The path itself is tried first, then with ".html" added, then as a
 * folder with "/index.html", and last the start page. The type follows the file served, not the
 * one asked for, so "/missing.js" answers with text/html.
 */
#include "platform/assets.hpp"

#include <gtest/gtest.h>

#include <array>

namespace qd {
namespace {

// The entries share one dummy byte, since only their paths matter to these rules.
const unsigned char kByte[] = {0};
const std::array<EmbeddedAsset, 5> kTable{{
    {"/index.html", kByte, 1},
    {"/assets/index-Ab12.js", kByte, 1},
    {"/assets/index-Cd34.css", kByte, 1},
    {"/assets/hanken-latin-Ef56.woff2", kByte, 1},
    {"/about.html", kByte, 1},
}};

struct Case {
  const char* requested;
  const char* served;
  const char* mime;
};

TEST(AssetRules, RequestedPathToServedFileAndType) {
  const Case cases[] = {
      {"", "/index.html", "text/html"},
      {"/", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/assets/index-Ab12.js", "/assets/index-Ab12.js", "text/javascript"},
      {"/assets/index-Cd34.css", "/assets/index-Cd34.css", "text/css"},
      {"/assets/hanken-latin-Ef56.woff2", "/assets/hanken-latin-Ef56.woff2", "font/woff2"},
      {"/about", "/about.html", "text/html"},       // ".html" appended
      {"/assets", "/index.html", "text/html"},      // no /assets/index.html: the fallback
      {"/missing.js", "/index.html", "text/html"},  // unknown file: the start page
      {"/mail/inbox/42", "/index.html", "text/html"},
      {"assets/index-Ab12.js", "/assets/index-Ab12.js", "text/javascript"},
  };
  for (const auto& c : cases) {
    auto hit = resolve_asset(kTable, c.requested);
    // Stops before hit is dereferenced when nothing was found.
    ASSERT_TRUE(hit.has_value()) << c.requested;
    EXPECT_EQ(hit->asset->path, c.served) << c.requested;
    EXPECT_EQ(hit->mime, c.mime) << c.requested;
  }
}

// With both candidates present "/docs.html" wins, and a trailing slash makes no difference; the
// folder's own page is reached only once that file is absent.
TEST(AssetRules, DirectoryIndexIsTriedAfterHtml) {
  const std::array<EmbeddedAsset, 3> table{{
      {"/index.html", kByte, 1},
      {"/docs/index.html", kByte, 1},
      {"/docs.html", kByte, 1},
  }};
  EXPECT_EQ(resolve_asset(table, "/docs")->asset->path, "/docs.html");
  EXPECT_EQ(resolve_asset(table, "/docs/")->asset->path, "/docs.html");
  const std::array<EmbeddedAsset, 2> no_html{
      {{"/index.html", kByte, 1}, {"/docs/index.html", kByte, 1}}};
  EXPECT_EQ(resolve_asset(no_html, "/docs")->asset->path, "/docs/index.html");
}

// The fallback is itself a table entry. Without "/index.html" an unknown path has no answer, while
// a path in the table is still served.
TEST(AssetRules, NoStartPageMeansNothingToServe) {
  const std::array<EmbeddedAsset, 1> table{{{"/a.js", kByte, 1}}};
  EXPECT_FALSE(resolve_asset(table, "/b.js").has_value());
  EXPECT_TRUE(resolve_asset(table, "/a.js").has_value());
}

// The extension is matched without regard to case, and a dot in a folder name, as in
// "/dir.v2/file", does not start one.
TEST(AssetRules, MimeTypeByExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/a.svg", "image/svg+xml"},
      {"/a.PNG", "image/png"},
      {"/a.json", "application/json"},
      {"/a.mp3", "audio/mpeg"},
      {"/a.woff", "font/woff"},
      {"/a.ico", "image/x-icon"},
      {"/noext", "application/octet-stream"},
      {"/a.weird", "application/octet-stream"},
      {"/dir.v2/file", "application/octet-stream"},
  };
  for (const auto& [path, mime] : cases) EXPECT_EQ(mime_for_path(path), mime) << path;
}

}  // namespace
}  // namespace qd
