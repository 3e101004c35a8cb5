// Temporary stand-in for the tray's update entry and `update-status` event until the tray lands.
#include "tray/tray.h"

namespace parlivo::tray {

std::expected<void, std::string> emit_update_status(const platform::AppHandle& app, const nlohmann::ordered_json& payload) {
  return app->emit("update-status", payload.dump());
}

void set_update_entry_text(std::string) {}

}  // namespace parlivo::tray
