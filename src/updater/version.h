#pragma once
// Release versions as the updater compares them: major, minor and patch numbers read from a tag
// such as "v0.4.0" or "1.0.0-rc.1".

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace parlivo::updater {

struct Version {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  auto operator<=>(const Version&) const = default;
};

// Blanks at both ends and leading lower-case "v"s are dropped; major and minor must be whole
// numbers (an optional "+", then digits); the patch is the leading digits of the third part (0
// when there is none); later parts are ignored. None for anything else.
std::optional<Version> parse_version(std::string_view text);

// True only when both texts give a version and `latest` is the greater one.
bool is_newer_version(std::string_view latest, std::string_view current);

}  // namespace parlivo::updater
