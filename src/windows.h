#pragma once
// The settings and onboarding windows as the core opens them.

#include "app_state.h"
#include "platform/shell.h"

#include <memory>

namespace parlivo {

// Brings the settings window to the front (made when missing, then shown, unminimised and
// focused); while onboarding is pending it opens the onboarding window instead.
// Threads: main thread only.
void show_settings_window(const platform::AppHandle& app, const std::shared_ptr<AppState>& state);

}  // namespace parlivo
