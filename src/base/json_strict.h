#pragma once
// Parsing of JSON that comes from outside the program (files, pages, servers). Every such text
// is read with a nesting limit; readers that must be strict also refuse a byte-order mark and
// any key given twice in an object.

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <span>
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

// Where an object sits, one step per open array or object from the outermost down: for an
// object the key read last in it, for an array how many of its values were read.
struct JsonPlace {
  bool is_object = false;
  std::string key;
  size_t index = 0;
};

// Sees each key given twice in one object as the parser reads it, with the path to that object.
using RepeatedKeyWatch = std::function<void(std::span<const JsonPlace> path, std::string_view key)>;

// A bounded value whose repeated keys `repeated` sees; the value keeps the last of them.
std::expected<nlohmann::ordered_json, JsonError> parse_json_watching_repeats(std::string_view text,
                                                                             const RepeatedKeyWatch& repeated);

// Whether a key of the object at the end of `path` must not be given twice.
using UniqueKeyRule = std::function<bool(std::span<const JsonPlace> path, std::string_view key)>;

// A bounded value that starts with no byte-order mark and repeats no key the rule names, else
// "JSON inválido: ..." with the first repeated key.
std::expected<nlohmann::ordered_json, std::string> parse_json_unique_keys(std::string_view text, const UniqueKeyRule& unique);

// No key given twice in any object.
std::expected<nlohmann::ordered_json, std::string> parse_json_strict(std::string_view text);

}  // namespace parlivo
