#pragma once
// Capsule notices: what the capsule window at the bottom of the screen shows of a dictation, sent
// to every page as `overlay-state`, and the timed reset that hides it again.

#include "app_state.h"
#include "platform/shell.h"

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace parlivo {

// The payload of `overlay-state`. `state` is "recording", "transcribing", "success" or "idle";
// `delivery` ("pasted" or "copied") only labels a "success"; `note` is a remark on it, such as a
// recording that was cut short. Both are left out when absent.
struct OverlayState {
  std::string state;
  std::string text;
  std::optional<std::string> delivery;
  std::optional<std::string> note = std::nullopt;
};

// The event's JSON text: keys in the order above, those that are absent left out.
std::string overlay_state_json(const OverlayState& overlay);

// Sends `overlay-state` to every window; the error is the shell's.
std::expected<void, std::string> emit_overlay_state(const platform::AppHandle& app, const OverlayState& overlay);

// Always sends the notice to the pages; places and shows the capsule (without taking the focus)
// when `force` is set or `show_overlay` is on; without a capsule window the notice goes to the
// tray. Threads: main thread only.
void show_notice(const platform::AppHandle& app, const std::shared_ptr<AppState>& state, std::string_view notice_state,
                 std::string_view text, bool force, std::optional<std::string_view> delivery = std::nullopt,
                 std::optional<std::string_view> note = std::nullopt);

// After `delay`, posts `reset_overlay` to the main thread. Returns at once. A reset armed before
// a newer notice was shown leaves that notice alone and only refreshes the tray status.
// Threads: any.
void schedule_overlay_reset(const platform::AppHandle& app, const std::shared_ptr<AppState>& state,
                            std::chrono::milliseconds delay);

// Hides the capsule, sends an empty "idle" and refreshes the tray status; the timers armed before
// it then leave the capsule alone. Threads: main thread only.
void reset_overlay(const platform::AppHandle& app, const std::shared_ptr<AppState>& state);

}  // namespace parlivo
