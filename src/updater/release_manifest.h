#pragma once
// The release server's manifest, "release.json": the published tag, the release notes page and
// the downloadable files. Read strictly: one JSON value, no key twice, no null for a known key;
// unknown keys are skipped; a record may also be an array of its values in table order.

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlivo::updater {

struct ReleaseAsset {
  std::string name;
  std::string browser_download_url;
  // Hex SHA-256 of the file; an installer without one is never run.
  std::optional<std::string> sha256;
  bool operator==(const ReleaseAsset&) const = default;
};

struct ReleaseManifest {
  std::string tag;
  std::string release_url;  // `releaseUrl`; empty when absent
  std::vector<ReleaseAsset> assets;
  bool operator==(const ReleaseManifest&) const = default;
};

// The manifest from the body of "release.json"; the error describes what is wrong (in
// Portuguese, without the "release.json inválido" prefix).
std::expected<ReleaseManifest, std::string> read_release_manifest(std::string_view body);

// The `assets` value: an array of asset records.
std::expected<std::vector<ReleaseAsset>, std::string> deserialize_release_assets(const nlohmann::ordered_json& value);

}  // namespace parlivo::updater
