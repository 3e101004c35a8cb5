/*
 * Keeps the tray status as a number in the shared state without building a tray: each refresh
 * recomputes it from the current settings and permissions, while update payloads go out as
 * update-status events.
 */
#include "tray/tray.h"

#include "readiness.h"

namespace parlivo::tray {

std::expected<void, std::string> build_tray(const platform::AppHandle&, const std::shared_ptr<AppState>&) { return {}; }

void refresh_tray_status(const platform::AppHandle&, const std::shared_ptr<AppState>& state) {
  const Readiness readiness = readiness_flags(*state, state->config->get(), platform_permissions());
  state->tray_status = static_cast<uint8_t>(choose_tray_status(readiness));
}

std::expected<void, std::string> emit_update_status(const platform::AppHandle& app, const nlohmann::ordered_json& payload) {
  return app->emit("update-status", payload.dump());
}

void set_update_entry_text(std::string) {}

}  // namespace parlivo::tray
