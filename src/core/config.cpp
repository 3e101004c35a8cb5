/*
 * Moves the settings between memory, JSON and disk, and merges the records that arrive from the
 * settings page. Incoming text passes the strict parser and then one table of field readers, which
 * serves both the object form and the list form. Writing goes through `app_config_to_json`, whose
 * keys have to be kept in step with that table by hand. The language, the secondary language and
 * the detection flag are judged together, and whether a preferred model may stay depends on their
 * outcome. No record is cached here: callers own the `AppConfig` they load, change and save.
 */
#include "core/config.h"

#include "base/file_io.h"
#include "base/json_fields.h"
#include "base/json_strict.h"
#include "base/known_folders.h"
#include "base/text_util.h"
#include "engine/resolution.h"

#include <cstring>
#include <functional>

namespace parlivo {
namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

fs::path data_dir() {
  if (auto dir = env_path("PARLIVO_DATA_DIR")) return *dir;
  // Without a home folder the result is the relative path "./.parlivo", which follows the working
  // directory.
  return profile_dir().value_or(".") / ".parlivo";
}

fs::path models_dir() {
  fs::path dir = data_dir() / "models";
  std::error_code ignored;
  // The overload with an error code does not throw on a file system failure, so the returned path
  // may name a folder that does not exist.
  fs::create_directories(dir, ignored);
  return dir;
}

fs::path config_path() {
  fs::path dir = data_dir();
  std::error_code ignored;
  fs::create_directories(dir, ignored);
  return dir / "config.json";
}

namespace {

using Result = FieldResult;

// Accepts a rule in two shapes: the pair ["a", "b"] or the object {"from": "a", "to": "b"}. A pair
// must hold exactly two texts, while further keys in an object are ignored.
std::expected<WordReplacement, std::string> read_rule(const json& value) {
  WordReplacement rule;
  if (value.is_array()) {
    if (value.size() != 2 || !value[0].is_string() || !value[1].is_string())
      return std::unexpected("regra de substituição deve ter dois textos");
    return WordReplacement{value[0].get<std::string>(), value[1].get<std::string>()};
  }
  if (!value.is_object()) return std::unexpected("regra de substituição deve ser um objeto");
  // Keys given twice were already refused by the strict parser.
  if (!value.contains("from") || !value.contains("to")) return std::unexpected("regra de substituição sem \"from\" ou \"to\"");
  if (auto ok = read_text_field(value["from"], "from", rule.from); !ok) return std::unexpected(ok.error());
  if (auto ok = read_text_field(value["to"], "to", rule.to); !ok) return std::unexpected(ok.error());
  return rule;
}

Result read_rules(const json& value, std::string_view field, std::vector<WordReplacement>& out) {
  if (!value.is_array()) return field_type_error(field, "uma lista de regras");
  // The list read replaces whatever `out` held. After a bad rule `out` keeps the rules before it,
  // which does no harm because `app_config_from_json` then discards the whole record.
  out.clear();
  for (const auto& element : value) {
    auto rule = read_rule(element);
    if (!rule) return std::unexpected(rule.error());
    out.push_back(std::move(*rule));
  }
  return {};
}

// One row of the reading table. `required` counts for the object form alone; the list form is
// governed by its length.
struct FieldReader {
  std::string_view name;
  bool required;
  std::function<Result(const json&, AppConfig&)> read;
};

// The fifteen fields in file order, with how each one is read.
const std::vector<FieldReader>& field_readers() {
  // The position of a row is also its index in the list form, so inserting or reordering rows
  // changes the meaning of stored lists, while a row added at the end leaves shorter lists
  // readable. The table is built once, at the first call.
  static const std::vector<FieldReader> readers = {
      {"language", true, [](const json& v, AppConfig& c) { return read_text_field(v, "language", c.language); }},
      {"secondary_language", false, [](const json& v, AppConfig& c) { return read_text_field(v, "secondary_language", c.secondary_language); }},
      {"mode", true, [](const json& v, AppConfig& c) { return read_text_field(v, "mode", c.mode); }},
      {"shortcut", true, [](const json& v, AppConfig& c) { return read_text_field(v, "shortcut", c.shortcut); }},
      {"auto_paste", true, [](const json& v, AppConfig& c) { return read_bool_field(v, "auto_paste", c.auto_paste); }},
      {"show_overlay", true, [](const json& v, AppConfig& c) { return read_bool_field(v, "show_overlay", c.show_overlay); }},
      {"auto_detect_language", false, [](const json& v, AppConfig& c) { return read_bool_field(v, "auto_detect_language", c.auto_detect_language); }},
      {"spoken_punctuation", false, [](const json& v, AppConfig& c) { return read_bool_field(v, "spoken_punctuation", c.spoken_punctuation); }},
      {"improve_phrasing", false, [](const json& v, AppConfig& c) { return read_bool_field(v, "improve_phrasing", c.improve_phrasing); }},
      {"word_replacements", false, [](const json& v, AppConfig& c) { return read_rules(v, "word_replacements", c.word_replacements); }},
      {"onboarding_complete", false, [](const json& v, AppConfig& c) { return read_bool_field(v, "onboarding_complete", c.onboarding_complete); }},
      {"skipped_permissions", false, [](const json& v, AppConfig& c) { return read_text_list_field(v, "skipped_permissions", c.skipped_permissions); }},
      {"skipped_model", false, [](const json& v, AppConfig& c) { return read_bool_field(v, "skipped_model", c.skipped_model); }},
      {"preferred_model_id", false, [](const json& v, AppConfig& c) { return read_text_field(v, "preferred_model_id", c.preferred_model_id); }},
      {"model_scan_dirs", false, [](const json& v, AppConfig& c) { return read_text_list_field(v, "model_scan_dirs", c.model_scan_dirs); }},
  };
  return readers;
}

// The last required field, `show_overlay`, sits at index 5, so six values are the least that cover
// all required fields.
constexpr size_t LEAST_ARRAY_FIELDS = 6;

std::string io_error(const fs::path& path, int error) {
  return path.string() + ": " + std::strerror(error);
}

}  // namespace

// Starts from the defaults of `AppConfig` and overwrites what the value supplies. The first field
// that fails ends the reading with its error, so a caller gets a full record or none. Unknown keys
// of an object are ignored.
std::expected<AppConfig, std::string> app_config_from_json(const json& value) {
  const auto& readers = field_readers();
  AppConfig config;
  if (value.is_array()) {
    if (value.size() < LEAST_ARRAY_FIELDS || value.size() > readers.size())
      return std::unexpected("configuração em lista deve ter de 6 a 15 valores");
    // Values are matched by position: a list of seven sets `language` through
    // `auto_detect_language` and leaves the other eight fields at their defaults. The size check
    // above keeps `i` inside the table.
    for (size_t i = 0; i < value.size(); ++i)
      if (auto ok = readers[i].read(value[i], config); !ok) return std::unexpected(ok.error());
    return config;
  }
  if (!value.is_object()) return std::unexpected("configuração deve ser um objeto JSON");
  for (const auto& reader : readers) {
    auto found = value.find(reader.name);
    if (found == value.end()) {
      if (reader.required) return std::unexpected(missing_field_text(reader.name));
      continue;
    }
    if (auto ok = reader.read(*found, config); !ok) return std::unexpected(ok.error());
  }
  return config;
}

std::expected<AppConfig, std::string> parse_app_config(std::string_view text) {
  auto value = parse_json_strict(text);
  if (!value) return std::unexpected(value.error());
  return app_config_from_json(*value);
}

json app_config_to_json(const AppConfig& c) {
  json rules = json::array();
  // Rules are written as objects even when they were read as pairs, so a load and a save convert
  // the short form.
  for (const auto& rule : c.word_replacements) rules.push_back(json{{"from", rule.from}, {"to", rule.to}});
  // The ordered JSON type keeps the keys in the order given here, which therefore fixes the order
  // in the file and in the text for the pages.
  return json{
      {"language", c.language},
      {"secondary_language", c.secondary_language},
      {"mode", c.mode},
      {"shortcut", c.shortcut},
      {"auto_paste", c.auto_paste},
      {"show_overlay", c.show_overlay},
      {"auto_detect_language", c.auto_detect_language},
      {"spoken_punctuation", c.spoken_punctuation},
      {"improve_phrasing", c.improve_phrasing},
      {"word_replacements", std::move(rules)},
      {"onboarding_complete", c.onboarding_complete},
      {"skipped_permissions", c.skipped_permissions},
      {"skipped_model", c.skipped_model},
      {"preferred_model_id", c.preferred_model_id},
      {"model_scan_dirs", c.model_scan_dirs},
  };
}

std::string format_app_config(const AppConfig& config) {
  // With the `replace` handler, bytes that are not valid UTF-8 are written as the replacement
  // character; the default handler would throw from `dump`. Such a text reads back different from
  // the one in memory.
  return app_config_to_json(config).dump(2, ' ', false, json::error_handler_t::replace);
}

std::string serialize_app_config(const AppConfig& config) {
  // An indentation of -1 puts everything on one line.
  return app_config_to_json(config).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::expected<void, std::string> save_app_config_to(const AppConfig& config, const fs::path& path) {
  if (auto written = write_file_atomically(path, format_app_config(config)); !written)
    return std::unexpected(io_error(path, written.error().value()));
  return {};
}

std::expected<void, std::string> save_app_config(const AppConfig& config) {
  return save_app_config_to(config, config_path());
}

AppConfig load_app_config() {
  const fs::path path = config_path();
  std::error_code error;
  // The link itself is examined, not its target. A link that points nowhere thus counts as present
  // and is set aside below as unusable, not treated as a first run.
  if (!fs::exists(fs::symlink_status(path, error))) {
    (void)save_app_config_to(AppConfig{}, path);
    return AppConfig{};
  }
  // A failed read and a failed parse both fall through to the set-aside step.
  if (auto text = read_whole_file(path)) {
    if (auto config = parse_app_config(*text)) return *config;
  }
  // Keep the user's unusable file beside the new defaults instead of losing it.
  fs::path corrupt = path;
  // `+=` extends the file name; `/=` would name an entry inside "config.json" as if it were a
  // folder.
  corrupt += ".corrupt";
  // This has to come before the defaults are saved, which would otherwise overwrite the user's
  // file. An earlier ".corrupt" file is replaced, so the latest one is kept.
  fs::rename(path, corrupt, error);
  (void)save_app_config_to(AppConfig{}, path);
  return AppConfig{};
}

// The text goes to a key and back to that key's name, so the settings hold the listener's own
// spelling.
std::string normalize_shortcut(std::string_view shortcut) {
  return std::string(hotkey::dictation_key_name(hotkey::dictation_key(shortcut)));
}

std::string normalize_mode(std::string_view mode) {
  return std::string(name_of<hotkey::TriggerMode>(hotkey::TRIGGER_MODE_NAMES, hotkey::trigger_mode(mode)));
}

namespace {

// Cuts at the first "_" or "-": "pt-BR" gives "pt". Without a separator `find_first_of` returns
// `npos` and the whole text is kept.
std::string_view base_code(std::string_view text) { return text.substr(0, text.find_first_of("_-")); }

}  // namespace

// Returns the lower-cased base code, or an empty text when the secondary language adds nothing to
// the primary. With the primary "pt-BR", " en-US " gives "en", while "PT_pt" gives "" because both
// base codes are "pt" apart from case.
std::string normalize_secondary_language(std::string_view primary, std::string_view incoming) {
  const std::string_view secondary = trim_whitespace(incoming);
  if (secondary == engine::MULTILINGUAL || secondary.empty()) return "";
  const std::string_view primary_trimmed = trim_whitespace(primary);
  if (equals_ascii_case_insensitive(secondary, primary_trimmed)) return "";
  if (equals_ascii_case_insensitive(base_code(secondary), base_code(primary_trimmed))) return "";
  return to_lower(base_code(secondary));
}

std::string effective_language(const AppConfig& config) {
  return auto_detect_rule(config) ? std::string(engine::MULTILINGUAL) : config.language;
}

bool auto_detect_rule(const AppConfig& config) {
  return config.auto_detect_language || config.language == engine::MULTILINGUAL || !config.secondary_language.empty();
}

// The flag is only ever raised here. Removing the secondary language later does not lower it;
// `normalize_app_config` gets a fresh value because it copies the incoming flag before calling
// this.
bool apply_multi_language_rule(AppConfig& config) {
  if (config.language == engine::MULTILINGUAL) config.secondary_language.clear();
  if (config.language != engine::MULTILINGUAL && config.secondary_language.empty()) return false;
  config.auto_detect_language = true;
  return true;
}

bool speaks_portuguese(std::string_view language) { return to_lower(language).starts_with("pt"); }

namespace {

// An English-only model is kept only while the effective language is English.
bool preferred_model_allowed(const AppConfig& config, std::string_view model_id) {
  // An id without a catalog entry is refused.
  auto entry = engine::find_catalog_entry(model_id);
  if (!entry) return false;
  return engine::serves_language(*entry, effective_language(config));
}

}  // namespace

// The onboarding flag, the skipped items and the model scan folders are not taken from `incoming`;
// they keep their stored values whatever the page sends.
void normalize_app_config(AppConfig& stored, const AppConfig& incoming) {
  // A blank language keeps the stored one. The next line compares with the result, so the two must
  // stay in this order.
  if (has_non_whitespace(incoming.language)) stored.language = incoming.language;
  stored.secondary_language = normalize_secondary_language(stored.language, incoming.secondary_language);
  stored.mode = normalize_mode(incoming.mode);
  stored.shortcut = normalize_shortcut(incoming.shortcut);
  stored.auto_paste = incoming.auto_paste;
  stored.show_overlay = incoming.show_overlay;
  stored.auto_detect_language = incoming.auto_detect_language;
  stored.spoken_punctuation = incoming.spoken_punctuation;
  stored.improve_phrasing = incoming.improve_phrasing;
  stored.word_replacements = incoming.word_replacements;
  apply_multi_language_rule(stored);
  const std::string preferred(trim_whitespace(incoming.preferred_model_id));
  // The check reads the language, secondary language and detection flag from `stored`, so it has
  // to follow their merge. A model that does not serve the resulting language is dropped, not
  // reported.
  stored.preferred_model_id = !preferred.empty() && preferred_model_allowed(stored, preferred) ? preferred : "";
}

void drop_unusable_preferred_model(AppConfig& config) {
  if (!config.preferred_model_id.empty() && !preferred_model_allowed(config, config.preferred_model_id))
    config.preferred_model_id.clear();
}

void set_shared_text(Guarded<std::string>& cell, std::string text) { cell.set(std::move(text)); }

void apply_hotkey_binding(HotkeyBinding& binding, std::string_view shortcut, std::string_view mode) {
  // Both texts go through the same lookups as the normalizers, so the listener's binding agrees
  // with the names kept in the settings.
  binding.key.store(hotkey::dictation_key(shortcut));
  binding.push_to_talk.exchange(hotkey::trigger_mode(mode) == hotkey::TriggerMode::PushToTalk);
}

}  // namespace parlivo
