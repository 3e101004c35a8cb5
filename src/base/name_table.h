#pragma once
// A table that names the values of an enumeration, as the pages and the log read them, and the
// one lookup every such table uses.

#include <optional>
#include <span>
#include <string_view>

namespace parlivo {

template <class Value>
struct Named {
  Value value;
  std::string_view name;
};

// The name of `value` in `table`; empty when the table leaves it out.
template <class Value>
constexpr std::string_view name_of(std::span<const Named<Value>> table, Value value) {
  for (const Named<Value>& entry : table) {
    if (entry.value == value) return entry.name;
  }
  return {};
}

// The value `table` names `name` (exact, case-sensitive); none when no entry has that name.
template <class Value>
constexpr std::optional<Value> value_named(std::span<const Named<Value>> table, std::string_view name) {
  for (const Named<Value>& entry : table) {
    if (entry.name == name) return entry.value;
  }
  return std::nullopt;
}

}  // namespace parlivo
