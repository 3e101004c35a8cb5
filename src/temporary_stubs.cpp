// Temporary stand-ins for the dictation road and the key supervision until their modules land;
// dropped then.

#include "dictation.h"

namespace parlivo {

void start_dictation(const platform::AppHandle&, const std::shared_ptr<AppState>& state) {
  if (audio::start_capture(state->audio_commands)) ++*state->dictation_seq;
}

void stop_dictation(const platform::AppHandle&, const std::shared_ptr<AppState>& state) {
  ++*state->dictation_seq;
  (void)audio::stop_capture(state->audio_commands);
}

void open_onboarding(const platform::AppHandle& app, const std::shared_ptr<AppState>&) {
  if (app->ensure_setup_window(platform::SetupWindow::Onboarding)) (void)app->present_window(platform::ONBOARDING_WINDOW);
}

}  // namespace parlivo

#include "hotkey_supervision.h"

#include "tray/tray.h"

namespace parlivo {

// No listener thread: the flags as a started listener leaves them before it reports.
void spawn_hotkey_listener(const platform::AppHandle&, const std::shared_ptr<AppState>& state) {
  if (state->key_registered->load() || state->listener_running->exchange(true)) return;
  ++state->listener_generation;
}

void refresh_listener_and_tray(const platform::AppHandle& app, const std::shared_ptr<AppState>& state) {
  spawn_hotkey_listener(app, state);
  tray::refresh_tray_status(app, state);
}

}  // namespace parlivo
