#pragma once
// Reading the fields of a JSON record by strict types, with the texts the settings and the
// command arguments report: `campo "{}" deve ser ...`.

#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace parlivo {

using FieldResult = std::expected<void, std::string>;

FieldResult read_text_field(const nlohmann::ordered_json& value, std::string_view field, std::string& out);
FieldResult read_bool_field(const nlohmann::ordered_json& value, std::string_view field, bool& out);
FieldResult read_text_list_field(const nlohmann::ordered_json& value, std::string_view field, std::vector<std::string>& out);
FieldResult field_type_error(std::string_view field, std::string_view expected);
// "campo obrigatório ausente: {}".
std::string missing_field_text(std::string_view field);
// "campo repetido: {}".
std::string repeated_field_text(std::string_view field);

}  // namespace parlivo
