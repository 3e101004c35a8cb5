#pragma once
// The tray icon: its status entry, its menu ("record", "settings", "update", "quit") and the
// update flow of its "update" entry.

#include "app_state.h"
#include "platform/shell.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <memory>
#include <string>

namespace parlivo::tray {

// Builds the tray icon and its menu once. Threads: main thread only.
std::expected<void, std::string> build_tray(const platform::AppHandle& app, const std::shared_ptr<AppState>& state);

// Sets the status entry and the tooltip from the readiness of a dictation; shows the one-time
// notice when the dictation key becomes unavailable. Threads: main thread only.
void refresh_tray_status(const platform::AppHandle& app, const std::shared_ptr<AppState>& state);

// Sends `update-status` with `payload` to every window; the error is the shell's. Threads: any.
std::expected<void, std::string> emit_update_status(const platform::AppHandle& app, const nlohmann::ordered_json& payload);

// Sets the "update" entry's text and enables it; nothing before the menu is built. The change is
// posted to the main thread. Threads: any.
void set_update_entry_text(std::string text);

}  // namespace parlivo::tray
