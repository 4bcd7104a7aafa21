#pragma once
// The front end's files as the program embeds them, and the rules that map a requested path
// onto one of them.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qd {

struct EmbeddedAsset {
  std::string_view path;                // absolute, e.g. "/assets/index-1a2b.js"
  const unsigned char* data = nullptr;  // Brotli stream
  std::size_t size = 0;
};

struct ResolvedAsset {
  const EmbeddedAsset* asset = nullptr;
  std::string_view mime;
};

// MIME type by the file extension; application/octet-stream when unknown.
std::string_view mime_for_path(std::string_view path);

// Empty path → /index.html; a path naming no asset is tried with ".html" appended, then with
// "/index.html" appended, and is finally answered with /index.html. None when the table has
// no /index.html either.
std::optional<ResolvedAsset> resolve_asset(std::span<const EmbeddedAsset> table,
                                           std::string_view request_path);

}  // namespace qd
