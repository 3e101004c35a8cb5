/*
 * Copies a JSON value into a typed variable only when it already has the wanted type, with no
 * conversion: the number 1 is neither a text nor true. A mismatch returns a Portuguese text naming
 * the field, and the caller's variable keeps its old value.
 */
#include "base/json_fields.h"

namespace parlivo {

FieldResult field_type_error(std::string_view field, std::string_view expected) {
  return std::unexpected("campo \"" + std::string(field) + "\" deve ser " + std::string(expected));
}

std::string missing_field_text(std::string_view field) { return "campo obrigatório ausente: " + std::string(field); }
std::string repeated_field_text(std::string_view field) { return "campo repetido: " + std::string(field); }

FieldResult read_text_field(const nlohmann::ordered_json& value, std::string_view field, std::string& out) {
  if (!value.is_string()) return field_type_error(field, "um texto");
  out = value.get<std::string>();
  return {};
}

FieldResult read_bool_field(const nlohmann::ordered_json& value, std::string_view field, bool& out) {
  if (!value.is_boolean()) return field_type_error(field, "true ou false");
  out = value.get<bool>();
  return {};
}

FieldResult read_text_list_field(const nlohmann::ordered_json& value, std::string_view field, std::vector<std::string>& out) {
  if (!value.is_array()) return field_type_error(field, "uma lista de textos");
  // Elements gather in a local list, so a wrong one late in the array, as in ["a", 2], cannot
  // leave `out` half filled.
  std::vector<std::string> texts;
  for (const auto& element : value) {
    if (!element.is_string()) return field_type_error(field, "uma lista de textos");
    texts.push_back(element.get<std::string>());
  }
  out = std::move(texts);
  return {};
}

}  // namespace parlivo
