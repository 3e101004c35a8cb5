#include "updater/release_manifest.h"

#include "json_strict.h"

#include <format>
#include <span>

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
        if (field.required) return std::unexpected(std::format("falta `{}` em {}", field.key, what));
        continue;
      }
      if (auto read = read_one(field, *found); !read) return read;
    }
    return {};
  }
  if (value.is_array()) {
    if (value.size() > fields.size())
      return std::unexpected(std::format("{} tem {} valores; no máximo {}", what, value.size(), fields.size()));
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i >= value.size()) {
        if (fields[i].required) return std::unexpected(std::format("falta `{}` em {}", fields[i].key, what));
        continue;
      }
      if (auto read = read_one(fields[i], value[i]); !read) return read;
    }
    return {};
  }
  return std::unexpected(std::format("{} deve ser um objeto", what));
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

}  // namespace

std::expected<std::vector<ReleaseAsset>, std::string> deserialize_release_assets(const json& value) {
  if (!value.is_array()) return std::unexpected(std::string("`assets` deve ser uma lista"));
  std::vector<ReleaseAsset> assets;
  for (const json& item : value) {
    ReleaseAsset asset;
    if (auto read = read_record<ReleaseAsset>(item, "um asset", ASSET_FIELDS, asset); !read) return std::unexpected(read.error());
    assets.push_back(std::move(asset));
  }
  return assets;
}

std::expected<ReleaseManifest, std::string> read_release_manifest(std::string_view body) {
  auto parsed = parse_json_strict(body);
  if (!parsed) return std::unexpected(parsed.error());
  ReleaseManifest manifest;
  if (auto read = read_record<ReleaseManifest>(*parsed, "o manifesto", MANIFEST_FIELDS, manifest); !read)
    return std::unexpected(read.error());
  return manifest;
}

}  // namespace parlivo::updater
