#include "updater/release_manifest.h"

#include "base/json_strict.h"

#include <algorithm>
#include <format>
#include <span>
#include <vector>

namespace parlivo::updater {

namespace {

using json = nlohmann::ordered_json;

template <class Record>
struct Field {
  std::string_view key;
  bool required;
  // Reads a present, non-null value into the record.
  std::expected<void, std::string> (*read)(const json& value, Record& record);
};

std::expected<void, std::string> read_text(const json& value, std::string_view key, std::string& out) {
  if (!value.is_string()) return std::unexpected(std::format("`{}` deve ser um texto", key));
  out = value.get<std::string>();
  return {};
}

// One record in either form: an object (unknown keys skipped) or an array of the values in the
// order of `fields` (trailing optional values may be left out).
template <class Record>
std::expected<void, std::string> read_record(const json& value, std::string_view what,
                                             std::span<const Field<Record>> fields, Record& record) {
  auto read_one = [&](const Field<Record>& field, const json& item) -> std::expected<void, std::string> {
    if (item.is_null()) return std::unexpected(std::format("`{}` não pode ser null", field.key));
    return field.read(item, record);
  };
  if (value.is_object()) {
    for (const Field<Record>& field : fields) {
      const auto found = value.find(std::string(field.key));
      if (found == value.end()) {
        if (field.required) return std::unexpected(std::format("{}: falta `{}`", what, field.key));
        continue;
      }
      if (auto read = read_one(field, *found); !read) return read;
    }
    return {};
  }
  if (value.is_array()) {
    if (value.size() > fields.size())
      return std::unexpected(std::format("{}: {} valores; no máximo {}", what, value.size(), fields.size()));
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i >= value.size()) {
        if (fields[i].required) return std::unexpected(std::format("{}: falta `{}`", what, fields[i].key));
        continue;
      }
      if (auto read = read_one(fields[i], value[i]); !read) return read;
    }
    return {};
  }
  return std::unexpected(std::format("{}: deve ser um objeto ou uma lista", what));
}

const Field<ReleaseAsset> ASSET_FIELDS[] = {
    {"name", true,
     [](const json& v, ReleaseAsset& r) { return read_text(v, "name", r.name); }},
    {"browser_download_url", true,
     [](const json& v, ReleaseAsset& r) {
       return read_text(v, "browser_download_url", r.browser_download_url);
     }},
    {"sha256", false,
     [](const json& v, ReleaseAsset& r) -> std::expected<void, std::string> {
       std::string digest;
       if (auto read = read_text(v, "sha256", digest); !read) return read;
       r.sha256 = std::move(digest);
       return {};
     }},
};

const Field<ReleaseManifest> MANIFEST_FIELDS[] = {
    {"tag", true, [](const json& v, ReleaseManifest& r) { return read_text(v, "tag", r.tag); }},
    {"releaseUrl", false,
     [](const json& v, ReleaseManifest& r) { return read_text(v, "releaseUrl", r.release_url); }},
    {"assets", false,
     [](const json& v, ReleaseManifest& r) -> std::expected<void, std::string> {
       auto assets = deserialize_release_assets(v);
       if (!assets) return std::unexpected(assets.error());
       r.assets = std::move(*assets);
       return {};
     }},
};

// Where a JSON container sits in a manifest, as far as duplicate keys matter.
enum class Role { Manifest, AssetList, Asset, Other };

constexpr std::string_view MANIFEST_KEYS[] = {"tag", "releaseUrl", "assets"};
constexpr std::string_view ASSET_KEYS[] = {"name", "browser_download_url", "sha256"};

// The role of a container that starts inside a container of `parent_role` placed at `parent`.
Role child_role(Role parent_role, const JsonPlace& parent) {
  switch (parent_role) {
    case Role::Manifest:
      return (parent.is_object ? parent.key == "assets" : parent.index == 2) ? Role::AssetList : Role::Other;
    case Role::AssetList: return Role::Asset;
    default: return Role::Other;
  }
}

// The role of the container at the end of the path; the first is the body itself.
Role role_at(std::span<const JsonPlace> path) {
  Role role = Role::Manifest;
  for (size_t i = 1; i < path.size(); ++i) role = child_role(role, path[i - 1]);
  return role;
}

bool is_listed(Role role, std::string_view key) {
  if (role == Role::Manifest) return std::ranges::find(MANIFEST_KEYS, key) != std::end(MANIFEST_KEYS);
  if (role == Role::Asset) return std::ranges::find(ASSET_KEYS, key) != std::end(ASSET_KEYS);
  return false;
}

// One JSON value with blanks around it and nothing else, nested within the common limit. A listed
// key given twice in its record makes it invalid; unknown keys are skipped whatever they hold,
// duplicates included.
std::expected<json, std::string> parse_manifest_json(std::string_view body) {
  return parse_json_unique_keys(body, [](std::span<const JsonPlace> path, std::string_view key) {
    return is_listed(role_at(path), key);
  });
}

}  // namespace

std::expected<std::vector<ReleaseAsset>, std::string> deserialize_release_assets(const json& value) {
  if (!value.is_array()) return std::unexpected(std::string("`assets` deve ser uma lista"));
  std::vector<ReleaseAsset> assets;
  for (const json& item : value) {
    ReleaseAsset asset;
    if (auto read = read_record<ReleaseAsset>(item, "asset", ASSET_FIELDS, asset); !read) return std::unexpected(read.error());
    assets.push_back(std::move(asset));
  }
  return assets;
}

std::expected<ReleaseManifest, std::string> read_release_manifest(std::string_view body) {
  auto parsed = parse_manifest_json(body);
  if (!parsed) return std::unexpected(parsed.error());
  ReleaseManifest manifest;
  if (auto read = read_record<ReleaseManifest>(*parsed, "manifesto", MANIFEST_FIELDS, manifest); !read)
    return std::unexpected(read.error());
  return manifest;
}

}  // namespace parlivo::updater
