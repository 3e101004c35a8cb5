/*
 * Turns a capsule state into the JSON event the pages receive and drives the capsule window to
 * match. Showing sends the event first, then places the window, then reveals it; hiding conceals
 * the window before sending the empty state. A failed event or move is ignored, while a missing
 * window or a failed show is logged when a notice is due.
 */
#include "presentation/capsule.h"

#include "base/log.h"
#include "base/name_table.h"
#include "presentation/capsule_placement.h"
#include "presentation/page_events.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>

namespace parlivo {

namespace {

using platform::CAPSULE_WINDOW;

// Attention and Idle share one page name, so a page can't tell them apart by `state`.
constexpr std::array<Named<NoticeState>, 5> NOTICE_STATE_NAMES{{
    {NoticeState::Recording, "recording"},
    {NoticeState::Transcribing, "transcribing"},
    {NoticeState::Success, "success"},
    {NoticeState::Attention, "idle"},
    {NoticeState::Idle, "idle"},
}};

constexpr std::array<Named<Delivery>, 2> DELIVERY_NAMES{{{Delivery::Pasted, "pasted"}, {Delivery::Copied, "copied"}}};

// A scale that is zero, negative, infinite or not a number leaves the value unchanged. Otherwise
// 1510 at scale 1.25 gives 1208.
int to_logical(int32_t physical, double scale) {
  if (!(scale > 0) || !std::isfinite(scale)) return physical;
  return static_cast<int>(std::lround(physical / scale));
}

// Moves the capsule to the bottom centre of the monitor under the pointer; without any monitor
// it stays where it was.
void place_capsule_window(platform::Shell& shell) {
  const platform::DisplayLayout layout = shell.display_layout(CAPSULE_WINDOW);
  const std::optional<CapsulePlacement> placement = place_capsule(layout);
  if (!placement) return;
  // The shell moves windows in logical pixels.
  const double scale = layout.monitors[placement->monitor].scale;
  static_cast<void>(shell.move_window(CAPSULE_WINDOW, to_logical(placement->x, scale), to_logical(placement->y, scale)));
}

}  // namespace

std::string_view notice_state_name(NoticeState state) {
  return name_of<NoticeState>(NOTICE_STATE_NAMES, state);
}

std::string_view delivery_name(Delivery delivery) { return name_of<Delivery>(DELIVERY_NAMES, delivery); }

std::string capsule_state_json(const CapsuleState& capsule) {
  nlohmann::ordered_json value{{"state", notice_state_name(capsule.state)}, {"text", capsule.text}};
  if (capsule.delivery) value["delivery"] = delivery_name(*capsule.delivery);
  if (capsule.note) value["note"] = *capsule.note;
  if (capsule.placeholder) value["placeholder"] = true;
  // Invalid UTF-8 in the text becomes the replacement character; the default handler would throw.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::expected<void, std::string> emit_capsule_state(platform::Shell& shell, const CapsuleState& capsule) {
  return shell.emit(event_name(PageEvent::CapsuleState), capsule_state_json(capsule));
}

void show_capsule_notice(platform::Shell& shell, const CapsuleState& notice, bool seen) {
  // Sent before the checks below, so the pages get the notice even when the capsule is not shown.
  static_cast<void>(emit_capsule_state(shell, notice));
  if (!seen) {
    log::core().info("aviso só na bandeja (cápsula desligada): {}", notice.text);
    return;
  }
  if (!shell.window_exists(CAPSULE_WINDOW)) {
    log::core().error("janela da cápsula ausente; aviso na bandeja: {}", notice.text);
    return;
  }
  // Placed again for each shown notice, since the pointer may be on another monitor by now, and
  // before showing, so the window doesn't appear at its old spot.
  place_capsule_window(shell);
  if (auto shown = shell.show_window_inactive(CAPSULE_WINDOW); !shown) {
    log::core().error("cápsula não apareceu ({}): {}", shown.error(), notice.text);
    return;
  }
  log::core().info("cápsula visível: {}", notice.text);
}

void hide_capsule(platform::Shell& shell) {
  if (shell.window_exists(CAPSULE_WINDOW)) static_cast<void>(shell.hide_window(CAPSULE_WINDOW));
  static_cast<void>(emit_capsule_state(shell, CapsuleState{}));
}

}  // namespace parlivo
