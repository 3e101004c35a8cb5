#pragma once

#include "app_state.h"
#include "platform/shell.h"

#include <memory>

namespace parlivo {

// The setup step, run once the shell's main loop has started.
void setup_app(platform::AppHandle app, const std::shared_ptr<AppState>& state, const audio::AudioService& audio,
               bool needs_setup);

}  // namespace parlivo
