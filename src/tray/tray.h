#pragma once
// The tray icon: its status entry, its menu ("record", "settings", "update", "quit") and the
// update flow of its "update" entry.

#include "app_state.h"
#include "platform/shell.h"
#include "platform/tray_icon.h"
#include "readiness.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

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

// The platform item `build_tray` makes; tests give their own.
using TrayIconFactory =
    std::function<std::expected<std::shared_ptr<platform::TrayIcon>, std::string>(platform::TrayIconSpec spec)>;
std::expected<void, std::string> build_tray_with(const platform::AppHandle& app, const std::shared_ptr<AppState>& state,
                                                 const TrayIconFactory& make_icon);

// The last steps of `refresh_tray_status` once the readiness is known: the status entry, the
// tooltip, and the key-unavailable notice on entering that status. Threads: main thread only.
void apply_tray_status(const platform::AppHandle& app, const std::shared_ptr<AppState>& state,
                       const Readiness& readiness, std::string_view language);

// Sets the tray's tooltip (the item's title on this desktop). Threads: main thread only.
void set_tray_tooltip(std::string_view text);
// The last tooltip given to the tray; empty before the first. Threads: any.
std::string tray_tooltip();

// The "update" entry's flow: the cached or a fresh check, then the installation. One flow at a
// time; a click while one runs is answered with an `update-status` error. Returns at once.
// Threads: any.
void tray_check_for_updates(const platform::AppHandle& app, const std::shared_ptr<AppState>& state);

// The icon's secondary activation: shows or hides the settings window, or opens the onboarding
// while it is pending. Threads: main thread only.
void toggle_settings_window(const platform::AppHandle& app, const std::shared_ptr<AppState>& state);

// The 22 x 22 glyph of the tray: a dark disc with a light waveform.
platform::RgbaImage tray_glyph();

}  // namespace parlivo::tray
