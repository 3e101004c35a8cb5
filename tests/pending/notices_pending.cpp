/*
 * Sends the overlay's state to the pages as an overlay-state event and shows or hides the overlay
 * window to match. A notice is emitted before its window is shown, and a reset hides the window
 * before it emits idle and refreshes the tray.
 */
#include "notices.h"

#include "tray/tray.h"

namespace parlivo {

std::expected<void, std::string> emit_overlay_state(const platform::AppHandle& app, const OverlayState& overlay) {
  nlohmann::ordered_json payload{{"state", overlay.state}, {"text", overlay.text}};
  // Left out when absent, not sent as null.
  if (overlay.delivery) payload["delivery"] = *overlay.delivery;
  return app->emit("overlay-state", payload.dump());
}

void show_notice(const platform::AppHandle& app, const std::shared_ptr<AppState>& state, std::string_view notice_state,
                 std::string_view text, bool force, std::optional<std::string_view> delivery) {
  OverlayState overlay{std::string(notice_state), std::string(text), std::nullopt};
  if (delivery) overlay.delivery = std::string(*delivery);
  (void)emit_overlay_state(app, overlay);
  // force overrides the show_overlay setting, but not a missing window.
  if ((force || state->config->get().show_overlay) && app->window_exists(platform::OVERLAY_WINDOW))
    (void)app->show_window_inactive(platform::OVERLAY_WINDOW);
}

void schedule_overlay_reset(const platform::AppHandle& app, const std::shared_ptr<AppState>& state,
                            std::chrono::milliseconds delay) {
  // Captured by value: the references may be gone when the delay ends.
  app->post_after(delay, [app, state] { reset_overlay(app, state); });
}

void reset_overlay(const platform::AppHandle& app, const std::shared_ptr<AppState>& state) {
  if (app->window_visible(platform::OVERLAY_WINDOW)) (void)app->hide_window(platform::OVERLAY_WINDOW);
  (void)emit_overlay_state(app, {"idle", "", std::nullopt});
  tray::refresh_tray_status(app, state);
}

}  // namespace parlivo
