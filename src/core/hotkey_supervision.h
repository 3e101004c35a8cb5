#pragma once
// Keeps one dictation-key listener thread running and reports its state as a status change.

#include "core/app_state.h"
#include "platform/shell.h"

#include <cstdint>
#include <memory>

namespace parlivo {

// Starts a listener thread unless one runs or the key is registered; safe to call repeatedly.
// Threads: main thread only.
void spawn_hotkey_listener(const platform::AppHandle& app, const std::shared_ptr<AppState>& state);

// A listener's report of its start (true) or end (false); ignored unless `generation` is still
// the newest. Threads: any (the listener thread).
void on_listener_state(const platform::AppHandle& app, const std::shared_ptr<AppState>& state, uint64_t generation,
                       bool started);

// Records whether the dictation key is down; its release lets a waiting paste send its keys.
// Threads: any (the listener thread).
void set_dictation_key_down(AppState& state, bool down);

// Logs the probe and tells the pages through the page port. Threads: main thread only.
void report_key_probe(const AppState& state);

// `spawn_hotkey_listener`, then the status. Threads: main thread only.
void refresh_listener_and_status(const platform::AppHandle& app, const std::shared_ptr<AppState>& state);

}  // namespace parlivo
