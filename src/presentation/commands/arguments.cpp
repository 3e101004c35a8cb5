/*
 * Reads command arguments by key and turns a failure into one text naming the key and the command.
 * The public readers share one path: `find` locates the value, a parser for the kind converts it,
 * and `error` wraps the reason. Required readers reject an absent key, while optional ones map
 * absent or null to none or false. The request must outlive the reader, which keeps no copy of it.
 */
#include "presentation/commands/arguments.h"

#include "base/json_fields.h"

#include <format>

namespace parlivo::commands {
using json = nlohmann::ordered_json;

std::expected<SetupFinish, std::string> setup_finish_from_json(const json& value) {
  if (!value.is_object()) return std::unexpected("campo \"finish\" deve ser um objeto");
  SetupFinish finish;
  // A key given twice inside the record was refused when the argument was read.
  auto field = [&](std::string_view name, bool required, auto read) -> FieldResult {
    auto found = value.find(name);
    // Being optional covers an absent key only; a null is found and goes to the field reader like
    // any other value.
    if (found == value.end()) {
      if (required) return std::unexpected(missing_field_text(name));
      return {};
    }
    return read(*found, name);
  };
  auto text = [](std::string& out) { return [&out](const json& v, std::string_view name) { return read_text_field(v, name, out); }; };
  auto flag = [](bool& out) { return [&out](const json& v, std::string_view name) { return read_bool_field(v, name, out); }; };
  // The list is built in full before the loop starts, so the fields are all read, in the order
  // written, and the loop returns the first failure in that order. With both `language` and `mode`
  // missing, the error is the one for `language`. A partly filled `finish` is dropped.
  for (auto result : {
           field("language", true, text(finish.language)),
           field("secondary_language", false, text(finish.secondary_language)),
           field("shortcut", true, text(finish.shortcut)),
           field("mode", true, text(finish.mode)),
           field("skipped_permissions", true,
                 [&](const json& v, std::string_view name) { return read_text_list_field(v, name, finish.skipped_permissions); }),
           field("skipped_model", true, flag(finish.skipped_model)),
           field("improve_phrasing", false, flag(finish.improve_phrasing)),
       }) {
    if (!result) return std::unexpected(result.error());
  }
  return finish;
}

std::string ArgumentReader::error(std::string_view key, std::string_view reason) const {
  return std::format("invalid args `{}` for command `{}`: {}", key, request_.name, reason);
}

// Key and command appear in the wrapper and again in the reason: for key `id` of
// `request_permission` the reason is "command request_permission missing required key id".
std::string ArgumentReader::missing(std::string_view key) const {
  return error(key, std::format("command {} missing required key {}", request_.name, key));
}

// Has three outcomes: an error, a null pointer for an absent key, or a pointer into the request's
// own arguments. A JSON null comes back as a real pointer, so callers that accept null must test
// `is_null` themselves.
std::expected<const json*, std::string> ArgumentReader::find(std::string_view key) const {
  if (request_.raw_payload)
    return std::unexpected(
        error(key, std::format("command {} expected a value for key {} but the IPC call used a bytes payload", request_.name, key)));
  // Arguments that are not an object count as having no keys, so required readers report a missing
  // key and optional ones succeed with none or false.
  if (!request_.args.is_object()) return nullptr;
  // Checked before the lookup, so a repeated key fails instead of one of its values being picked.
  if (auto repeated = request_.repeated_keys.find(key); repeated != request_.repeated_keys.end())
    return std::unexpected(error(key, repeated_field_text(repeated->second)));
  auto found = request_.args.find(key);
  return found == request_.args.end() ? nullptr : &*found;
}

std::expected<std::string, std::string> ArgumentReader::required_text(std::string_view key) const {
  auto value = find(key);
  if (!value) return std::unexpected(value.error());
  // `value` has two layers: the expected was checked above, and the pointer inside it must be
  // checked before `**value` reaches the JSON.
  if (!*value) return std::unexpected(missing(key));
  std::string text;
  if (auto read = read_text_field(**value, key, text); !read) return std::unexpected(error(key, read.error()));
  return text;
}

std::expected<std::optional<std::string>, std::string> ArgumentReader::optional_text(std::string_view key) const {
  auto value = find(key);
  if (!value) return std::unexpected(value.error());
  // The pointer is tested first because `is_null` dereferences it.
  if (!*value || (*value)->is_null()) return std::nullopt;
  std::string text;
  if (auto read = read_text_field(**value, key, text); !read) return std::unexpected(error(key, read.error()));
  return text;
}

std::expected<bool, std::string> ArgumentReader::required_bool(std::string_view key) const {
  auto value = find(key);
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::unexpected(missing(key));
  bool flag = false;
  if (auto read = read_bool_field(**value, key, flag); !read) return std::unexpected(error(key, read.error()));
  return flag;
}

std::expected<bool, std::string> ArgumentReader::optional_bool(std::string_view key) const {
  auto value = find(key);
  if (!value) return std::unexpected(value.error());
  if (!*value || (*value)->is_null()) return false;
  bool flag = false;
  if (auto read = read_bool_field(**value, key, flag); !read) return std::unexpected(error(key, read.error()));
  return flag;
}

std::expected<std::vector<std::string>, std::string> ArgumentReader::required_text_list(std::string_view key) const {
  auto value = find(key);
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::unexpected(missing(key));
  std::vector<std::string> texts;
  if (auto read = read_text_list_field(**value, key, texts); !read) return std::unexpected(error(key, read.error()));
  return texts;
}

std::expected<AppConfig, std::string> ArgumentReader::required_config(std::string_view key) const {
  auto value = find(key);
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::unexpected(missing(key));
  auto config = app_config_from_json(**value);
  if (!config) return std::unexpected(error(key, config.error()));
  return config;
}

std::expected<SetupFinish, std::string> ArgumentReader::required_setup_finish(std::string_view key) const {
  auto value = find(key);
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::unexpected(missing(key));
  auto finish = setup_finish_from_json(**value);
  // An error about a field inside the record is wrapped under `key`, the name of the whole
  // argument.
  if (!finish) return std::unexpected(error(key, finish.error()));
  return finish;
}

}  // namespace parlivo::commands
