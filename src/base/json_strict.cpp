/*
 * Stacks three layers over nlohmann's callback parser. The lowest enforces the nesting limit and
 * passes events to an optional watcher; the middle one uses that watcher to track the open
 * containers and their keys; the upper ones decide which repeated keys make the text invalid.
 * Faults travel up as JsonError and become Portuguese text in the strict readers.
 */
#include "base/json_strict.h"

#include <format>
#include <set>
#include <vector>

namespace parlivo {

template <class Json>
std::expected<Json, JsonError> parse_json_bounded(std::string_view text, const typename Json::parser_callback_t& watch) {
  using Event = typename Json::parse_event_t;
  bool too_deep = false;
  // The parser itself keeps its nesting in vectors, so it reads the rest of a deep text without
  // recursing; everything from the first level too deep on is dropped.
  auto bounded = [&](int depth, Event event, Json& parsed) {
    // The depth counts the containers already open, so the outermost starts at 0: level 128 starts
    // at depth 127 and passes, level 129 starts at 128 and trips the limit.
    if (!too_deep && (event == Event::object_start || event == Event::array_start) && depth >= MAX_JSON_DEPTH)
      too_deep = true;
    if (too_deep) return false;
    return !watch || watch(depth, event, parsed);
  };
  try {
    Json value = Json::parse(text.begin(), text.end(), bounded);
    if (too_deep) return std::unexpected(JsonError{.fault = JsonFault::TooDeep, .detail = {}});
    return value;
  } catch (const typename Json::exception& error) {
    // A syntax error found after the limit was passed lands here too, so such a text is reported
    // as Syntax, not TooDeep.
    return std::unexpected(JsonError{.fault = JsonFault::Syntax, .detail = error.what()});
  }
}

// The template body is not in the header, so another JSON type needs its own instantiation here to
// link.
template std::expected<nlohmann::json, JsonError> parse_json_bounded<nlohmann::json>(
    std::string_view, const nlohmann::json::parser_callback_t&);
template std::expected<nlohmann::ordered_json, JsonError> parse_json_bounded<nlohmann::ordered_json>(
    std::string_view, const nlohmann::ordered_json::parser_callback_t&);

std::string json_error_text(const JsonError& error) {
  if (error.fault == JsonFault::TooDeep)
    return std::format("JSON inválido: mais de {} níveis de listas e objetos", MAX_JSON_DEPTH);
  return "JSON inválido: " + error.detail;
}

std::expected<nlohmann::ordered_json, JsonError> parse_json_watching_repeats(std::string_view text,
                                                                             const RepeatedKeyWatch& repeated) {
  using json = nlohmann::ordered_json;
  std::vector<JsonPlace> path;
  std::vector<std::set<std::string, std::less<>>> keys_seen;  // one per entry of `path`
  // Scalars arrive as value events and containers finish with an end event, so each array element
  // counts once: in [[1], 2] the outer index goes to 1 when the inner array closes, then to 2.
  const auto end_value = [&] {
    if (!path.empty() && !path.back().is_object) ++path.back().index;
  };
  auto watch_keys = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start:
        path.push_back({.is_object = event == json::parse_event_t::object_start, .key = {}, .index = 0});
        keys_seen.emplace_back();
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        path.pop_back();
        keys_seen.pop_back();
        end_value();
        break;
      case json::parse_event_t::key:
        path.back().key = parsed.get<std::string>();
        if (!keys_seen.back().insert(path.back().key).second) repeated(path, path.back().key);
        break;
      case json::parse_event_t::value: end_value(); break;
    }
    return true;
  };
  return parse_json_bounded<json>(text, watch_keys);
}

std::expected<nlohmann::ordered_json, std::string> parse_json_unique_keys(std::string_view text, const UniqueKeyRule& unique) {
  // Checked on the raw text because the parser itself skips this mark.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected("JSON inválido: marca de ordem de bytes no início");
  std::string duplicate;
  auto value = parse_json_watching_repeats(text, [&](std::span<const JsonPlace> path, std::string_view key) {
    if (duplicate.empty() && unique(path, key)) duplicate = key;
  });
  // A parse failure wins over a repeated key already noted.
  if (!value) return std::unexpected(json_error_text(value.error()));
  if (!duplicate.empty()) return std::unexpected("JSON inválido: chave repetida \"" + duplicate + "\"");
  return std::move(*value);
}

std::expected<nlohmann::ordered_json, std::string> parse_json_strict(std::string_view text) {
  return parse_json_unique_keys(text, [](std::span<const JsonPlace>, std::string_view) { return true; });
}

}  // namespace parlivo
