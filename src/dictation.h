#pragma once
// The dictation road's start and stop: readiness checks and their notices, Start and Stop to the
// audio worker, the live preview and the transcription task.

#include "app_state.h"
#include "platform/shell.h"

#include <memory>

namespace parlivo {

// Threads: main thread only; waits for the audio worker's answer to Start.
void start_dictation(const platform::AppHandle& app, const std::shared_ptr<AppState>& state);
// Threads: main thread only; waits for the audio worker's answer to Stop.
void stop_dictation(const platform::AppHandle& app, const std::shared_ptr<AppState>& state);
// Shows the onboarding window. Threads: main thread only.
void open_onboarding(const platform::AppHandle& app, const std::shared_ptr<AppState>& state);

}  // namespace parlivo
