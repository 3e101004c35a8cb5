#pragma once
// Keeps one dictation-key listener thread running and reports its state to the tray.

#include "app_state.h"
#include "platform/shell.h"

#include <memory>

namespace parlivo {

// Starts a listener thread unless one runs or the key is registered; safe to call repeatedly.
// Threads: main thread only.
void spawn_hotkey_listener(const platform::AppHandle& app, const std::shared_ptr<AppState>& state);

// `spawn_hotkey_listener`, then the tray status. Threads: main thread only.
void refresh_listener_and_tray(const platform::AppHandle& app, const std::shared_ptr<AppState>& state);

}  // namespace parlivo
