/*
 * Parses JSON while a callback watches for repeated keys, which the parser alone would accept, and
 * turns its exceptions into error texts.
 */
#include "json_strict.h"

#include <set>
#include <vector>

namespace parlivo {

std::expected<nlohmann::ordered_json, std::string> parse_json_strict(std::string_view text) {
  using json = nlohmann::ordered_json;
  // The parser itself would skip a byte-order mark silently, so it has to be looked for
  // beforehand.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected("JSON inválido: marca de ordem de bytes no início");

  std::vector<std::set<std::string>> open_objects;
  std::string duplicate;
  auto watch_keys = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start: open_objects.emplace_back(); break;
      case json::parse_event_t::object_end: open_objects.pop_back(); break;
      case json::parse_event_t::key:
        // Each open object has its own set, so {"a":{"a":1}} passes while {"a":1,"a":2} is
        // refused; the first repeat found is the one reported.
        if (!open_objects.back().insert(parsed.get<std::string>()).second && duplicate.empty())
          duplicate = parsed.get<std::string>();
        break;
      default: break;
    }
    return true;
  };

  try {
    json value = json::parse(text.begin(), text.end(), watch_keys);
    if (!duplicate.empty()) return std::unexpected("JSON inválido: chave repetida \"" + duplicate + "\"");
    return value;
  } catch (const json::exception& error) {
    return std::unexpected(std::string("JSON inválido: ") + error.what());
  }
}

}  // namespace parlivo
