#pragma once
// Parsing for readers that must be strict: one value, only whitespace around it, no byte-order
// mark and no key given twice in any object.

#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace parlivo {

std::expected<nlohmann::ordered_json, std::string> parse_json_strict(std::string_view text);

}  // namespace parlivo
