/*
 * Combines the configuration, permissions, model files and readiness into one `SetupStatus` and
 * renders it as JSON. The build copies the configuration first and passes that copy on, so the
 * later steps see the same settings even if they change meanwhile. Model answers come from the
 * caches shared with the speech engine, which are scanned before the recommendation and the
 * download flags are worked out. The step that ends a setup is separate: it acts on the live state
 * and builds no status.
 */
#include "core/setup_status.h"

#include "base/text_util.h"
#include "core/hotkey_supervision.h"
#include "core/notices.h"
#include "core/readiness.h"
#include "engine/discovery.h"
#include "engine/hardware.h"
#include "engine/preload.h"
#include "engine/recommendation.h"
#include "engine/resolution.h"

#include <algorithm>
#include <array>

namespace parlivo {
namespace {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// A tiny Whisper file is never offered in place of the recommendation.
constexpr std::array<std::string_view, 2> TINY_WHISPER_FILES{"ggml-tiny.bin", "ggml-tiny.en.bin"};

// Compares whole names, case included, so another spelling of a tiny model's file would not be
// held back.
bool is_tiny(std::string_view filename) { return std::ranges::contains(TINY_WHISPER_FILES, filename); }

// Other states count as granted here, so they neither ask for a repair nor turn pasting off.
bool missing(PermissionState state) { return state == PermissionState::Denied || state == PermissionState::NotDetermined; }

// An installed model to offer when the recommendation is not installed: the tier's pick for the
// settings' effective language, else the first installed name of the fixed preference list.
std::optional<std::string> installed_substitute(const engine::SpeechEngine& speech, const AppConfig& config) {
  const std::string language = effective_language(config);
  const fs::path& models = speech.models_dir;
  engine::ModelCaches& caches = *speech.model_caches;
  // Each call refreshes the scan when it is stale, adopting what it finds before the look below.
  (void)engine::cached_model_scan(speech.model_caches, models);
  (void)engine::cached_model_scan(speech.model_caches, models);
  const std::string_view pick = engine::recommended_model_id(engine::normalize_language(language), engine::is_limited_device());
  // The pick is dropped when it has no catalogue entry, is a tiny file or is not on disk; the list
  // below then decides.
  if (auto entry = engine::find_catalog_entry(pick);
      entry && !is_tiny(entry->filename) && engine::is_model_downloaded(caches, models, entry->filename))
    return entry->filename;
  // The list's order is the preference: the first installed name that is not tiny wins.
  for (const std::string& name : engine::catalog_entries_for_language(language))
    if (!is_tiny(name) && engine::is_model_downloaded(caches, models, name)) return name;
  return std::nullopt;
}

// Prefers the recommendation when installed, then an installed substitute, then the recommendation
// again with `is_downloaded` false, which leaves it as something still to download.
engine::ModelCatalogEntry recommended_entry(const AppState& state, const AppConfig& config) {
  const engine::SpeechEngine& speech = state.speech_engine;
  // This language comes from the speech engine's live values, while the substitute below works
  // from the `config` snapshot.
  engine::ModelCatalogEntry recommended =
      engine::recommend_model(*speech.model_caches, speech.models_dir,
                              engine::engine_language(*speech.language, *speech.auto_detect));
  // `recommend_model` filled `is_downloaded` from the models folder.
  if (recommended.is_downloaded) return recommended;
  const std::optional<std::string> substitute = installed_substitute(speech, config);
  if (!substitute) return recommended;
  // The loop owns this freshly built catalogue, so moving an entry out of it harms nobody. Fresh
  // entries start with `is_downloaded` false, hence the flag set by hand.
  for (engine::ModelCatalogEntry& entry : engine::model_catalog()) {
    if (entry.filename != *substitute) continue;
    entry.is_downloaded = true;
    return std::move(entry);
  }
  // Reached when the substitute's file name matches no catalogue entry.
  return recommended;
}

// Three results: none when no model resolves, an empty string when one resolves but its name is
// not valid UTF-8, else the name. The JSON library throws by default when it writes invalid UTF-8,
// so such a name must not get into the status.
std::optional<std::string> active_model_filename(const engine::SpeechEngine& speech) {
  const auto path = engine::resolve_active_model(speech);
  if (!path) return std::nullopt;
  const std::string name = path->filename().native();
  return is_valid_utf8(name) ? name : std::string();
}

}  // namespace

json permission_status_json(const PermissionStatus& permission) {
  return json{{"id", permission.id}, {"state", permission_state_text(permission.state)}, {"required", permission.required}};
}

// Starting from an explicit array makes an empty list come out as [] and not null.
json permission_list_json(const std::vector<PermissionStatus>& permissions) {
  json list = json::array();
  for (const PermissionStatus& permission : permissions) list.push_back(permission_status_json(permission));
  return list;
}

SetupStatus build_setup_status(const AppState& state) {
  SetupStatus status;
  status.config = state.config->get();
  // A reference into `status` itself, so `status.config` must not be reassigned further down.
  const AppConfig& config = status.config;
  const fs::path& models = state.speech_engine.models_dir;

  (void)engine::cached_model_scan(state.speech_engine.model_caches, models);
  status.recommended = recommended_entry(state, config);

  const bool limited = engine::is_limited_device();
  // Fresh entries carry no flags: the recommendation marks are added first, then each entry's
  // presence on disk.
  status.models = engine::model_catalog();
  engine::mark_recommended_models(status.models, limited);
  engine::ModelCaches& caches = *state.speech_engine.model_caches;
  for (auto& entry : status.models) entry.is_downloaded = engine::is_model_downloaded(caches, models, entry.filename);

  status.permissions = platform_permissions();
  // Stays false during a first run. Afterwards one required permission is enough: "Denied" asks
  // for a repair, unless its id is among `skipped_permissions`.
  status.repair = config.onboarding_complete && std::ranges::any_of(status.permissions, [&](const PermissionStatus& p) {
                    return p.required && missing(p.state) && !std::ranges::contains(config.skipped_permissions, p.id);
                  });
  status.device_tier = limited ? "limited" : "capable";
  const auto accessibility = std::ranges::find(status.permissions, std::string_view("accessibility"), &PermissionStatus::id);
  // A platform that lists no "accessibility" permission has nothing to grant, so pasting counts as
  // possible.
  status.can_paste = accessibility == status.permissions.end() || !missing(accessibility->state);

  // Takes the permission list read above, so readiness and `repair` judge the same answers.
  const Readiness readiness = readiness_flags(state, config, status.permissions);
  status.model_ready = readiness.model_state == ModelState::Ready;
  status.listener_running = readiness.listener_state == ListenerState::Registered;
  // The key listener is not part of this: `can_record` may be true while `listener_running` is
  // false.
  status.can_record = readiness.onboarding_complete && readiness.microphone_usable && status.model_ready;
  status.tray_label = tray_status_label(choose_tray_status(readiness));
  status.platform = PLATFORM_NAME;
  status.active_model_filename = active_model_filename(state.speech_engine);
  status.onboarding_complete = config.onboarding_complete;
  return status;
}

json setup_status_json(const SetupStatus& status) {
  // No model becomes null, while an unreadable name stays an empty string, so a reader can tell
  // the two apart.
  json active = status.active_model_filename ? json(*status.active_model_filename) : json(nullptr);
  return json{
      {"onboarding_complete", status.onboarding_complete},
      {"repair", status.repair},
      {"platform", status.platform},
      {"device_tier", status.device_tier},
      {"permissions", permission_list_json(status.permissions)},
      {"config", app_config_to_json(status.config)},
      {"recommended", engine::model_catalog_entry_json(status.recommended)},
      {"models", engine::model_catalog_json(status.models)},
      {"model_ready", status.model_ready},
      {"active_model_filename", std::move(active)},
      {"listener_running", status.listener_running},
      {"can_record", status.can_record},
      {"can_paste", status.can_paste},
      {"tray_label", status.tray_label},
  };
}

// Nothing here waits for the preload, so the tray is refreshed without knowing whether the model
// has loaded.
void after_setup_finished(const platform::AppHandle& app, const std::shared_ptr<AppState>& state) {
  state->presenter->close_onboarding(app);
  spawn_hotkey_listener(app, state);
  refresh_status(app, state);
  // The worker gets its own copy of the engine record and so does not hold on to `state`.
  app->spawn_blocking([engine = state->speech_engine] { engine::preload_task(engine); });
}

}  // namespace parlivo
