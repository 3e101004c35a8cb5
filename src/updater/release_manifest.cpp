#include "updater/release_manifest.h"

#include "json_strict.h"

#include <algorithm>
#include <format>
#include <set>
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

struct Container {
  Role role;
  bool is_object;
  std::string key;     // the key being read, in an object
  size_t elements = 0;  // the values read so far, in an array
  std::set<std::string, std::less<>> listed_keys_seen;
};

// The role of a container that starts inside `parent` (none: the body itself).
Role child_role(const Container* parent) {
  if (!parent) return Role::Manifest;
  switch (parent->role) {
    case Role::Manifest:
      return (parent->is_object ? parent->key == "assets" : parent->elements == 2) ? Role::AssetList : Role::Other;
    case Role::AssetList: return Role::Asset;
    default: return Role::Other;
  }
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
  if (body.starts_with("\xEF\xBB\xBF")) return std::unexpected(std::string("JSON inválido: marca de ordem de bytes no início"));
  std::vector<Container> open;
  std::string duplicate;
  auto end_value = [&] {
    if (!open.empty() && !open.back().is_object) ++open.back().elements;
  };
  auto watch = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start:
        open.push_back({.role = child_role(open.empty() ? nullptr : &open.back()),
                        .is_object = event == json::parse_event_t::object_start,
                        .key = {},
                        .elements = 0,
                        .listed_keys_seen = {}});
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        open.pop_back();
        end_value();
        break;
      case json::parse_event_t::key: {
        Container& object = open.back();
        object.key = parsed.get<std::string>();
        if (is_listed(object.role, object.key) && !object.listed_keys_seen.insert(object.key).second &&
            duplicate.empty())
          duplicate = object.key;
        break;
      }
      case json::parse_event_t::value: end_value(); break;
    }
    return true;
  };
  auto value = parse_json_bounded<json>(body, watch);
  if (!value) return std::unexpected(json_error_text(value.error()));
  if (!duplicate.empty()) return std::unexpected("JSON inválido: chave repetida \"" + duplicate + "\"");
  return std::move(*value);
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
