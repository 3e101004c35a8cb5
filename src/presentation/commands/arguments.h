#pragma once
// The argument reader: every command reads its arguments by key from the request's arguments
// object, by kind. Any failure is the whole text the page receives:
//   "invalid args `{key}` for command `{command}`: {reason}".

#include "core/config.h"
#include "presentation/commands/command_request.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlivo::commands {

// The onboarding result, the `finish` argument of `complete_onboarding`. Field order is the
// order of its JSON form.
struct SetupFinish {
  std::string language;
  std::string secondary_language;
  std::string shortcut;
  std::string mode;
  std::vector<std::string> skipped_permissions;
  bool skipped_model = false;
  bool improve_phrasing = false;
  bool operator==(const SetupFinish&) const = default;
};

// `secondary_language` and `improve_phrasing` may be absent; null or a wrong type fails.
std::expected<SetupFinish, std::string> setup_finish_from_json(const nlohmann::ordered_json& value);

// Reads the arguments of one request; holds a reference to it.
class ArgumentReader {
 public:
  explicit ArgumentReader(const CommandRequest& request) : request_(request) {}

  // Absent and null are errors.
  std::expected<std::string, std::string> required_text(std::string_view key) const;
  // Absent and null are none.
  std::expected<std::optional<std::string>, std::string> optional_text(std::string_view key) const;
  std::expected<bool, std::string> required_bool(std::string_view key) const;
  // Absent and null are false.
  std::expected<bool, std::string> optional_bool(std::string_view key) const;
  std::expected<std::vector<std::string>, std::string> required_text_list(std::string_view key) const;
  // `AppConfig` by the rules of "config.json".
  std::expected<AppConfig, std::string> required_config(std::string_view key) const;
  std::expected<SetupFinish, std::string> required_setup_finish(std::string_view key) const;

 private:
  // The value under `key` when there is one that is not null; the raw-payload error otherwise
  // comes first.
  std::expected<const nlohmann::ordered_json*, std::string> find(std::string_view key) const;
  std::string error(std::string_view key, std::string_view reason) const;
  std::string missing(std::string_view key) const;

  const CommandRequest& request_;
};

}  // namespace parlivo::commands
