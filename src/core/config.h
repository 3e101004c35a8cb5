#pragma once
// The stored settings ("config.json"), the data folders and the dictation-key binding.

#include "base/shared_cell.h"
#include "engine/word_replacement.h"
#include "hotkey/hotkey_binding.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace parlivo {

using engine::WordReplacement;
using hotkey::HotkeyBinding;

// Field order is the order of the file and of the JSON sent to the pages.
struct AppConfig {
  std::string language = "pt";
  std::string secondary_language;
  std::string mode = "push-to-talk";
  std::string shortcut = "AltGr";
  bool auto_paste = true;
  bool show_overlay = true;
  bool auto_detect_language = false;
  bool spoken_punctuation = true;
  bool improve_phrasing = false;
  std::vector<WordReplacement> word_replacements;
  bool onboarding_complete = false;
  std::vector<std::string> skipped_permissions;
  bool skipped_model = false;
  std::string preferred_model_id;
  std::vector<std::string> model_scan_dirs;
  bool operator==(const AppConfig&) const = default;
};

// PARLIVO_DATA_DIR when set and not empty, else ".parlivo" in the home folder. Not created.
std::filesystem::path data_dir();
// The models folder inside the data folder, created when missing (failures ignored).
std::filesystem::path models_dir();
// "config.json" in the data folder, which is created first (failures ignored).
std::filesystem::path config_path();

// Reads one AppConfig from JSON text by the file's rules: exactly one value, no byte-order
// mark, no duplicate keys, strict types, the required keys present.
std::expected<AppConfig, std::string> parse_app_config(std::string_view text);
// The same rules applied to an already parsed value (the `config` argument of a command).
std::expected<AppConfig, std::string> app_config_from_json(const nlohmann::ordered_json& value);

// Loads "config.json"; an unusable file is kept as "config.json.corrupt" and replaced by the
// defaults, which are also written when the file is missing.
AppConfig load_app_config();
// Writes the record to `config_path` through a temporary file in the same folder, so a failed
// save leaves the old file as it was. The error is the file system's description.
std::expected<void, std::string> save_app_config(const AppConfig& config);
std::expected<void, std::string> save_app_config_to(const AppConfig& config, const std::filesystem::path& path);

// The file form: pretty JSON with two-space indentation, no final line break.
std::string format_app_config(const AppConfig& config);
// The compact form sent to the pages.
std::string serialize_app_config(const AppConfig& config);
nlohmann::ordered_json app_config_to_json(const AppConfig& config);

std::string normalize_shortcut(std::string_view shortcut);
std::string normalize_mode(std::string_view mode);
std::string normalize_secondary_language(std::string_view primary, std::string_view incoming);
std::string effective_language(const AppConfig& config);
// True when the engine must detect the language: the auto-detect rule of the settings.
bool auto_detect_rule(const AppConfig& config);
// "multi" takes no secondary language, and it or a secondary language turns detection on; false
// when neither applies, leaving detection as it was.
bool apply_multi_language_rule(AppConfig& config);
// The texts of the program speak Portuguese when `language`, lower-cased, starts with "pt";
// English otherwise.
bool speaks_portuguese(std::string_view language);
// Merges a complete record from the settings page into the stored one.
void normalize_app_config(AppConfig& stored, const AppConfig& incoming);
void drop_unusable_preferred_model(AppConfig& config);

void set_shared_text(Guarded<std::string>& cell, std::string text);
void apply_hotkey_binding(HotkeyBinding& binding, std::string_view shortcut, std::string_view mode);

}  // namespace parlivo
