#pragma once
// The start-up step, run once on the main thread when the shell's main loop starts, and the
// periodic status that keeps the key listener and the tray up to date.

#include "core/app_state.h"
#include "platform/shell.h"
#include "presentation/assets/asset_table.h"
#include "presentation/tray/tray.h"

#include <array>
#include <chrono>
#include <memory>
#include <span>
#include <string_view>

namespace parlivo {

inline constexpr std::chrono::seconds STATUS_REFRESH_PERIOD{8};
// The windows that get the application icon, in this order.
inline constexpr std::array<std::string_view, 3> ICON_WINDOWS{platform::SETTINGS_WINDOW, platform::ONBOARDING_WINDOW, platform::CAPSULE_WINDOW};

// Connects the running shell to the core: the audio worker's handle, the window icons, the
// tray (`tray`, the one the state's presenter shows through), the first window, the key
// listener, the status, then the periodic status, the model preload (only when `needs_setup` is
// false) and the start-up update check. Never fails. Threads: main thread only.
void setup_app(platform::AppHandle app, const std::shared_ptr<AppState>& state, const audio::AudioService& audio,
               bool needs_setup, tray::Tray& tray);

// Gives the windows of ICON_WINDOWS that exist the shell's default icon, or, when the shell has
// none, the image of `fallback_png` (the program's own 128 × 128 PNG). Threads: main thread only.
void put_window_icons(platform::Shell& shell, std::span<const unsigned char> fallback_png = assets::window_icon_png());

// Every STATUS_REFRESH_PERIOD, `refresh_listener_and_status` on the main thread, for as long as
// the main loop runs. Returns at once. Threads: any.
void status_refresh_loop(const platform::AppHandle& app, const std::shared_ptr<AppState>& state);

}  // namespace parlivo
