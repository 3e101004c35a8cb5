// The onboarding wizard's commands: the setup status it polls, the choices it stores while it
// runs, its final result, and the end of a permission repair.

#include "base/log.h"
#include "base/text_util.h"
#include "core/hotkey_supervision.h"
#include "core/notices.h"
#include "core/setup_status.h"
#include "platform/main_thread_call.h"
#include "presentation/commands/command_bodies.h"

#include <algorithm>

namespace parlivo::commands {
namespace {

using json = nlohmann::ordered_json;

// How long a status request waits for the main thread to start the listener before it builds
// the status anyway.
constexpr std::chrono::milliseconds LISTENER_WAIT{2000};

// The wizard's language, secondary language, key and mode, applied to the stored settings.
void apply_choices(AppConfig& config, const std::string& language, const std::string& secondary, const std::string& shortcut,
                   const std::string& mode) {
  const std::string language_before = config.language;
  const bool secondary_was_empty = config.secondary_language.empty();
  if (has_non_whitespace(language)) config.language = language;
  config.secondary_language = normalize_secondary_language(config.language, secondary);
  if (!apply_multi_language_rule(config) && secondary_was_empty && config.language != language_before)
    config.auto_detect_language = false;
  drop_unusable_preferred_model(config);
  config.shortcut = normalize_shortcut(shortcut);
  config.mode = normalize_mode(mode);
}

CommandResult save_failure(const std::string& error) { return std::unexpected("Erro ao salvar: " + error); }

}  // namespace

CommandResult get_setup_status(const CommandContext& context) {
  const auto& [app, state] = context;
  // Every poll also restarts a stopped listener, before the status reads the listener's flags,
  // and brings the tray up to date: the main thread does that while this worker builds the
  // status, which reads nothing the tray refresh changes.
  // With a listener running or the key registered the start would do nothing: no round trip.
  if (!state->listener_running->load() && !state->key_registered->load()) {
    (void)platform::call_on_main_thread<bool>(
        *app,
        [app, state] {
          spawn_hotkey_listener(app, state);
          return true;
        },
        {.limit = LISTENER_WAIT});
  }
  app->post([app, state] { refresh_status(app, state); });
  return setup_status_json(build_setup_status(*state));
}

CommandResult save_setup_progress(const CommandContext& context, const std::string& language,
                                  const std::optional<std::string>& secondary_language, const std::string& shortcut,
                                  const std::string& mode) {
  AppState& state = *context.state;
  {
    // Held until the file is written, so two changes never interleave their saves.
    auto config = state.config->lock();
    apply_choices(*config, language, secondary_language.value_or(""), shortcut, mode);
    follow_settings(state, *config);
    if (auto saved = save_app_config(*config); !saved) return save_failure(saved.error());
  }
  return setup_status_json(build_setup_status(state));
}

CommandResult complete_onboarding(const CommandContext& context, const SetupFinish& finish) {
  AppState& state = *context.state;
  {
    auto config = state.config->lock();
    apply_choices(*config, finish.language, finish.secondary_language, finish.shortcut, finish.mode);
    config->skipped_permissions = finish.skipped_permissions;
    config->skipped_model = finish.skipped_model;
    config->improve_phrasing = finish.improve_phrasing;
    config->onboarding_complete = true;
    follow_settings(state, *config);
    // The wizard stays open; memory already holds the onboarded settings.
    if (auto saved = save_app_config(*config); !saved) return save_failure(saved.error());
  }
  after_setup_finished(context.app, context.state);
  return json(nullptr);
}

CommandResult finish_permission_repair(const CommandContext& context, const std::vector<std::string>& skipped) {
  AppState& state = *context.state;
  {
    auto config = state.config->lock();
    for (const std::string& id : skipped)
      if (!std::ranges::contains(config->skipped_permissions, id)) config->skipped_permissions.push_back(id);
    if (auto saved = save_app_config(*config); !saved) return save_failure(saved.error());
  }
  after_setup_finished(context.app, context.state);
  return json(nullptr);
}

}  // namespace parlivo::commands
