/*
 * Maps a requested path to an embedded file and picks its MIME type from the extension. The result
 * points into the caller's table, which must outlive it.
 */
#include "platform/assets.hpp"

#include <array>
#include <utility>

namespace qd {

namespace {

const EmbeddedAsset* find(std::span<const EmbeddedAsset> table, std::string_view path) {
  for (const auto& a : table) {
    if (a.path == path) return &a;
  }
  return nullptr;
}

}  // namespace

std::string_view mime_for_path(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes{{
      {"html", "text/html"},       {"htm", "text/html"},     {"js", "text/javascript"},
      {"mjs", "text/javascript"},  {"css", "text/css"},      {"json", "application/json"},
      {"map", "application/json"}, {"svg", "image/svg+xml"}, {"png", "image/png"},
      {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},   {"gif", "image/gif"},
      {"webp", "image/webp"},      {"ico", "image/x-icon"},  {"woff2", "font/woff2"},
      {"woff", "font/woff"},       {"ttf", "font/ttf"},      {"wasm", "application/wasm"},
      {"txt", "text/plain"},       {"mp3", "audio/mpeg"},    {"wav", "audio/wav"},
      {"ogg", "audio/ogg"},
  }};
  // Only the last path segment is searched for a dot, so "/v1.2/readme" has no extension instead
  // of "2/readme".
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  // Lower-cases ASCII letters only, independent of the locale: "LOGO.PNG" gives "image/png".
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

std::optional<ResolvedAsset> resolve_asset(std::span<const EmbeddedAsset> table,
                                           std::string_view request_path) {
  // Brings the path to the form the table uses, with a leading slash and no trailing one: "docs/"
  // becomes "/docs". A bare "/" ends up empty and goes straight to the index page.
  std::string path(request_path);
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (!path.empty() && path.front() != '/') path.insert(path.begin(), '/');

  const EmbeddedAsset* hit = nullptr;
  if (!path.empty()) {
    hit = find(table, path);
    if (!hit) hit = find(table, path + ".html");
    if (!hit) hit = find(table, path + "/index.html");
  }
  if (!hit) hit = find(table, "/index.html");
  if (!hit) return std::nullopt;
  // The type comes from the file found, not the path asked for: an unknown "/x.js" answered with
  // the index page is sent as "text/html".
  return ResolvedAsset{hit, mime_for_path(hit->path)};
}

}  // namespace qd
