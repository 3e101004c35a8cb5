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
