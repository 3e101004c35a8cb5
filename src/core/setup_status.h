#pragma once
// The setup status: the one record through which the onboarding wizard learns where the system
// stands (first run or repair, permissions, settings, models, readiness, the tray's label), and
// the hand-over that ends an onboarding or a permission repair.
//
//   SetupStatus status = build_setup_status(*state);
//   reply.resolve(setup_status_json(status));

#include "core/app_state.h"
#include "core/config.h"
#include "core/permissions.h"
#include "engine/catalog.h"
#include "platform/shell.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlivo {

// Field order is the key order of its JSON form.
struct SetupStatus {
  bool onboarding_complete = false;
  // Onboarding is complete and a required permission is missing and not skipped.
  bool repair = false;
  std::string platform;
  std::string device_tier;  // "limited" or "capable"
  std::vector<PermissionStatus> permissions;
  AppConfig config;
  engine::ModelCatalogEntry recommended;
  std::vector<engine::ModelCatalogEntry> models;
  bool model_ready = false;
  // The file or package name dictation would use; none when no model resolves.
  std::optional<std::string> active_model_filename;
  bool listener_running = false;
  bool can_record = false;
  bool can_paste = false;
  std::string tray_label;
};

inline constexpr std::string_view PLATFORM_NAME = "linux";

// One configuration snapshot combined with live values read a moment later; changes nothing but
// the model caches. Threads: any; off the main thread a stale scan cache makes it walk the disk.
SetupStatus build_setup_status(const AppState& state);

nlohmann::ordered_json setup_status_json(const SetupStatus& status);

// {"id":…,"state":…,"required":…} and an array of them.
nlohmann::ordered_json permission_status_json(const PermissionStatus& permission);
nlohmann::ordered_json permission_list_json(const std::vector<PermissionStatus>& permissions);

// The common end of an onboarding or a repair: hides the onboarding window (posted, so it goes
// after the current command), starts the key listener, refreshes the tray and preloads the model
// on the blocking pool. Threads: main thread only.
void after_setup_finished(const platform::AppHandle& app, const std::shared_ptr<AppState>& state);

}  // namespace parlivo
