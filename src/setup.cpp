/*
 * Gives the audio service the application handle, then preloads the speech engine if no setup is
 * needed.
 */
#include "setup.h"

#include "engine/preload.h"
#include "log.h"

namespace parlivo {

void setup_app(platform::AppHandle app, const std::shared_ptr<AppState>& state, const audio::AudioService& audio,
               bool needs_setup) {
  audio::set_app_handle(audio.audio_commands, app);
  log::core().debug("tray icon and windows: not built yet");
  log::hotkey().debug("key listener supervision: not built yet");
  // While setup is still needed, the engine is not loaded ahead of time.
  if (!needs_setup) engine::start_preload(state->speech_engine);
  log::updater().debug("start-up update check: not built yet");
  log::core().info("Parlivo configurado com sucesso e ativo em segundo plano.");
}

}  // namespace parlivo
