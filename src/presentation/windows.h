#pragma once
// The settings and onboarding windows as the native side opens them: their specs (page, size,
// title), which the shell is handed and makes them from on first use; brought to the front,
// toggled from the tray. A close request only hides them (the shell's close handler), so their
// pages keep their state.

#include "core/app_state.h"
#include "platform/gtk_shell.h"
#include "platform/shell.h"

#include <memory>

namespace parlivo {

// What the shell makes the two windows from (`AppContext::setup_windows`). Threads: any.
platform::SetupWindowSpecs setup_window_specs();

// Shows the onboarding window, centred. Threads: main thread only.
void open_onboarding(const platform::AppHandle& app);

// Hides the onboarding window when it was made. Threads: any.
void hide_onboarding(const platform::AppHandle& app);

// Brings the settings window to the front (made when missing, then shown, unminimised and
// focused); while onboarding is pending it opens the onboarding window instead.
// Threads: main thread only.
void show_settings_window(const platform::AppHandle& app, const std::shared_ptr<AppState>& state);

// The tray icon's own action: shows or hides the settings window, or opens the onboarding while
// it is pending. Threads: main thread only.
void toggle_settings_window(const platform::AppHandle& app, const std::shared_ptr<AppState>& state);

}  // namespace parlivo
