#pragma once
// Parsing of JSON that comes from outside the program (files, pages, servers). Every such text
// is read with a nesting limit; readers that must be strict also refuse a byte-order mark and
// any key given twice in an object.

#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace parlivo {

// The deepest nesting of arrays and objects read from outside. Copying, comparing or printing a
// value recurses once per level, so a text nested 80,000 levels deep would overflow the stack.
inline constexpr int MAX_JSON_DEPTH = 128;

enum class JsonFault { Syntax, TooDeep };

struct JsonError {
  JsonFault fault;
  std::string detail;  // the parser's message, for Syntax
};

// One value with only whitespace around it, nested at most MAX_JSON_DEPTH levels; deeper values
// are never built. `watch`, when given, sees the events of nlohmann's callback parser as they
// come, up to the first level too deep; an event it refuses drops its value.
// Defined for nlohmann::json and nlohmann::ordered_json.
template <class Json>
std::expected<Json, JsonError> parse_json_bounded(std::string_view text, const typename Json::parser_callback_t& watch = nullptr);

// The strict readers' text: "JSON inválido: ...".
std::string json_error_text(const JsonError& error);

std::expected<nlohmann::ordered_json, std::string> parse_json_strict(std::string_view text);

}  // namespace parlivo
