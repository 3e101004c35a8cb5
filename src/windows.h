#pragma once
// The settings and onboarding windows as the core opens them.

#include "platform/shell.h"

namespace parlivo {

// Gets or makes the settings window, then shows, unminimises and focuses it.
// Threads: main thread only.
void show_settings_window(const platform::AppHandle& app);

}  // namespace parlivo
