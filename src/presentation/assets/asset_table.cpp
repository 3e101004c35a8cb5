/*
 * Finds an embedded file by request path, unpacks it and names its content type. A lookup returns
 * a pointer into the caller's table, so the table must outlive it. Decoding keeps no cache: each
 * call allocates and unpacks again.
 */
#include "presentation/assets/asset_table.h"

#include <brotli/decode.h>

#include <array>
#include <format>

namespace parlivo::assets {

const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view path) {
  auto exact = [&](std::string_view wanted) -> const EmbeddedAsset* {
    for (const auto& asset : table)
      if (asset.path == wanted) return &asset;
    return nullptr;
  };
  const std::string candidates[] = {std::string(path), std::string(path) + ".html", std::string(path) + "/index.html",
                                    "index.html"};
  for (const auto& candidate : candidates)
    if (const EmbeddedAsset* found = exact(candidate)) return found;
  return nullptr;
}

std::expected<std::string, std::string> decode_asset(const EmbeddedAsset& asset) {
  std::string plain(asset.plain_size, '\0');
  size_t decoded = plain.size();
  // Brotli reads `decoded` as the room in the buffer and overwrites it with the bytes produced, so
  // a stored size that is too small already fails here.
  const BrotliDecoderResult result =
      BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &decoded, reinterpret_cast<uint8_t*>(plain.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS)
    return std::unexpected(std::format("arquivo {} não pôde ser descompactado", asset.path));
  // A stored size that is too large still decodes; without this check the text would end in stray
  // zero bytes.
  if (decoded != asset.plain_size)
    return std::unexpected(std::format("arquivo {} com {} bytes em vez de {}", asset.path, decoded, asset.plain_size));
  return plain;
}

std::string_view content_type_for(std::string_view path) {
  struct Type {
    std::string_view extension;
    std::string_view content_type;
  };
  static constexpr std::array TYPES{
      Type{".html", "text/html; charset=utf-8"},
      Type{".js", "text/javascript; charset=utf-8"},
      Type{".css", "text/css; charset=utf-8"},
      Type{".svg", "image/svg+xml; charset=utf-8"},
      Type{".png", "image/png"},
      Type{".json", "application/json; charset=utf-8"},
  };
  // The comparison is case-sensitive, so "/ICON.PNG" gets the fallback type.
  for (const auto& type : TYPES)
    if (path.ends_with(type.extension)) return type.content_type;
  return "application/octet-stream";
}

}  // namespace parlivo::assets
