#include "notices.h"

#include "capsule_placement.h"
#include "log.h"
#include "tray/tray.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>

namespace parlivo {

namespace {

using platform::OVERLAY_WINDOW;

// Counts the notices of the process; a reset timer remembers the count it was armed at, so a
// timer of an older notice cannot hide or clear a newer one.
std::atomic<uint64_t> NOTICE_NUMBER{0};

int to_logical(int32_t physical, double scale) {
  if (!(scale > 0) || !std::isfinite(scale)) return physical;
  return static_cast<int>(std::lround(physical / scale));
}

// Moves the capsule to the bottom centre of the monitor under the pointer; without any monitor
// it stays where it was.
void place_capsule_window(platform::Shell& shell) {
  const platform::DisplayLayout layout = shell.display_layout(OVERLAY_WINDOW);
  const std::optional<CapsulePlacement> placement = place_capsule(layout);
  if (!placement) return;
  // The shell moves windows in logical pixels.
  const double scale = layout.monitors[placement->monitor].scale;
  static_cast<void>(shell.move_window(OVERLAY_WINDOW, to_logical(placement->x, scale), to_logical(placement->y, scale)));
}

void reset_if_current(const platform::AppHandle& app, const std::shared_ptr<AppState>& state, uint64_t armed_at) {
  if (NOTICE_NUMBER.load() == armed_at) {
    reset_overlay(app, state);
    return;
  }
  tray::refresh_tray_status(app, state);
}

}  // namespace

std::string overlay_state_json(const OverlayState& overlay) {
  nlohmann::ordered_json value{{"state", overlay.state}, {"text", overlay.text}};
  if (overlay.delivery) value["delivery"] = *overlay.delivery;
  if (overlay.note) value["note"] = *overlay.note;
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::expected<void, std::string> emit_overlay_state(const platform::AppHandle& app, const OverlayState& overlay) {
  return app->emit("overlay-state", overlay_state_json(overlay));
}

void show_notice(const platform::AppHandle& app, const std::shared_ptr<AppState>& state, std::string_view notice_state,
                 std::string_view text, bool force, std::optional<std::string_view> delivery,
                 std::optional<std::string_view> note) {
  const bool seen = force || state->config->lock()->show_overlay;
  NOTICE_NUMBER.fetch_add(1);

  OverlayState overlay{.state = std::string(notice_state), .text = std::string(text), .delivery = std::nullopt, .note = std::nullopt};
  if (delivery) overlay.delivery = std::string(*delivery);
  if (note) overlay.note = std::string(*note);
  static_cast<void>(emit_overlay_state(app, overlay));

  if (!seen) {
    log::core().info("aviso só na bandeja (cápsula desligada): {}", text);
    return;
  }
  if (!app->window_exists(OVERLAY_WINDOW)) {
    log::core().error("janela da cápsula ausente; aviso na bandeja: {}", text);
    return;
  }
  place_capsule_window(*app);
  if (auto shown = app->show_window_inactive(OVERLAY_WINDOW); !shown) {
    log::core().error("cápsula não apareceu ({}): {}", shown.error(), text);
    return;
  }
  log::core().info("cápsula visível: {}", text);
}

void schedule_overlay_reset(const platform::AppHandle& app, const std::shared_ptr<AppState>& state,
                            std::chrono::milliseconds delay) {
  const uint64_t armed_at = NOTICE_NUMBER.load();
  app->post_after(delay, [app, state, armed_at] { reset_if_current(app, state, armed_at); });
}

void reset_overlay(const platform::AppHandle& app, const std::shared_ptr<AppState>& state) {
  // Counts as a notice: other timers of the notice it cleared have nothing left to hide.
  NOTICE_NUMBER.fetch_add(1);
  if (app->window_exists(OVERLAY_WINDOW)) static_cast<void>(app->hide_window(OVERLAY_WINDOW));
  static_cast<void>(emit_overlay_state(app, OverlayState{.state = "idle", .text = "", .delivery = std::nullopt, .note = std::nullopt}));
  tray::refresh_tray_status(app, state);
}

}  // namespace parlivo
