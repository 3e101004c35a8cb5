/*
 * Builds the state record of a run and keeps the engine's cells and the dictation key in step with
 * the settings. At start-up make_speech_engine fills the cells and make_app_state joins them with
 * the audio worker's handles. Later changes go through follow_settings, which writes into the
 * existing cells instead of replacing them, so whoever shares a cell sees the new value.
 */
#include "core/app_state.h"

#include "core/page_port.h"
#include "core/presenter.h"

#include <algorithm>

namespace parlivo {

void set_auto_detect_flag(Guarded<bool>& cell, bool value) { cell.set(value); }

namespace {

// The engine can be const because only what its cells hold changes. The cells are written one
// after another, not as a single step.
void set_engine_cells(const SpeechEngine& engine, const AppConfig& config) {
  set_shared_text(*engine.language, config.language);
  set_shared_text(*engine.preferred_model, config.preferred_model_id);
  set_auto_detect_flag(*engine.auto_detect, auto_detect_rule(config));
}

}  // namespace

SpeechEngine make_speech_engine(const AppConfig& config, std::filesystem::path models_folder) {
  SpeechEngine engine;
  engine.models_dir = std::move(models_folder);
  set_engine_cells(engine, config);
  return engine;
}

// Leaves `state.config` untouched; storing the new settings there is up to the caller.
void follow_settings(AppState& state, const AppConfig& config) {
  set_engine_cells(state.speech_engine, config);
  apply_hotkey_binding(*state.hotkey_binding, config.shortcut, config.mode);
}

std::shared_ptr<AppState> make_app_state(const AppConfig& config, SpeechEngine speech_engine, const audio::AudioService& audio) {
  auto state = std::make_shared<AppState>();
  state->audio_commands = audio.audio_commands;
  // The same flag the audio service holds, not a copy of its value.
  state->recording = audio.recording;
  state->speech_engine = std::move(speech_engine);
  state->config = std::make_shared<Guarded<AppConfig>>(config);
  state->hotkey_binding = std::make_shared<HotkeyBinding>();
  apply_hotkey_binding(*state->hotkey_binding, config.shortcut, config.mode);
  state->presenter = quiet_presenter();
  state->pages = quiet_page_port();
  state->services = std::make_shared<const DictationServices>(desktop_dictation_services());
  return state;
}

updater::UpdaterSettings updater_settings(const AppState& state) {
  // The state's own cache and turn are passed on each call, so settings made at different times
  // share them.
  return updater::process_updater_settings(data_dir(), state.update_cache, state.update_turn);
}

bool compute_needs_setup(const AppConfig& config, const std::vector<PermissionStatus>& permissions) {
  // Unfinished onboarding decides alone, whatever the permissions say.
  if (!config.onboarding_complete) return true;
  return std::ranges::any_of(permissions, [&](const PermissionStatus& permission) {
    const bool missing = permission.state == PermissionState::Denied || permission.state == PermissionState::NotDetermined;
    // A required permission that is Denied counts unless its id is among the skipped ones; an
    // optional one does not count in any state. With an empty list the answer is false.
    return permission.required && missing && std::ranges::find(config.skipped_permissions, permission.id) == config.skipped_permissions.end();
  });
}

}  // namespace parlivo
