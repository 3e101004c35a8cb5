/*
 * Turns two version texts into numbers and compares them. Each text is trimmed, split at dots and
 * read part by part. One unreadable part among the first three voids the whole version, and a
 * comparison with a void version answers false.
 */
#include "updater/version.h"

#include "base/text_util.h"

#include <vector>

namespace parlivo::updater {

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Digits only after one optional "+": no sign alone, no "-", no blanks.
std::optional<uint64_t> whole_number(std::string_view part) {
  if (part.starts_with('+')) part.remove_prefix(1);
  return parse_decimal(part);
}

// Empty parts are kept, so the result has at least one: "1." gives "1" and "".
std::vector<std::string_view> split_at_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  text = trim_whitespace(text);
  while (text.starts_with('v')) text.remove_prefix(1);
  const std::vector<std::string_view> parts = split_at_dots(text);
  if (parts.size() < 2) return std::nullopt;
  const auto major = whole_number(parts[0]);
  const auto minor = whole_number(parts[1]);
  if (!major || !minor) return std::nullopt;
  uint64_t patch = 0;
  if (parts.size() > 2) {
    const std::string_view third = parts[2];
    size_t digits = 0;
    while (digits < third.size() && is_ascii_digit(third[digits])) ++digits;
    // An empty third part, as in "1.2.", is refused, while "1.2" alone gets patch 0.
    if (digits == 0) return std::nullopt;
    const auto number = parse_decimal(third.substr(0, digits));
    if (!number) return std::nullopt;
    // The suffix is lost: "1.0.0-rc.1" becomes 1.0.0, so neither it nor "1.0.0" counts as newer.
    patch = *number;
  }
  return Version{.major = *major, .minor = *minor, .patch = patch};
}

bool is_newer_version(std::string_view latest, std::string_view current) {
  const auto latest_version = parse_version(latest);
  const auto current_version = parse_version(current);
  // Compared as numbers, major first: 0.10.0 is above 0.9.0.
  return latest_version && current_version && *latest_version > *current_version;
}

}  // namespace parlivo::updater
