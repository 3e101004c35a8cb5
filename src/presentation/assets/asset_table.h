#pragma once
// The page files of ui/, compressed with Brotli when the program is built and kept inside it.
// A file is decompressed only when a page asks for it.
//
//   const EmbeddedAsset* found = find_asset(embedded_assets(), "/overlay");  // "/overlay.html"
//   if (found) auto page = decode_asset(*found);
//
// Threads: everything here may be called from any thread; the table is read-only.

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace parlivo::assets {

struct EmbeddedAsset {
  // "/settings.html", "/assets/icon.png", ...
  std::string_view path;
  std::span<const unsigned char> compressed;
  std::size_t plain_size = 0;
};

// The thirteen files, made by the build.
std::span<const EmbeddedAsset> embedded_assets();

// The file a page path names: the path itself, else with ".html", else with "/index.html",
// else "index.html"; null when none is in the table.
const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view path);

// The plain bytes of a file; the error says why the stored bytes did not decode.
std::expected<std::string, std::string> decode_asset(const EmbeddedAsset& asset);

// The content type that belongs to a path's extension; text types carry charset=utf-8.
std::string_view content_type_for(std::string_view path);

}  // namespace parlivo::assets

namespace parlivo::assets {

// The 128 px icon as a PNG file of its own, for the default window icon.
std::span<const unsigned char> window_icon_png();

}  // namespace parlivo::assets
