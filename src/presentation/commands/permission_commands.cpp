// The permission commands of the onboarding wizard: ask for one, list them all, open the
// desktop's settings page for one.

#include "core/hotkey_supervision.h"
#include "core/permissions.h"
#include "core/setup_status.h"
#include "platform/main_thread_call.h"
#include "presentation/commands/command_bodies.h"

namespace parlivo::commands {

CommandResult request_permission(const CommandContext& context, const std::string& id) {
  const auto& [app, state] = context;
  PermissionStatus status;
  if (id == "accessibility") {
    // Asked where a desktop prompt would have to appear.
    auto answered = platform::call_on_main_thread<PermissionStatus>(*app, [id] { return request_platform_permission(id); });
    if (!answered)
      return std::unexpected("Falha ao pedir permissão: " + std::string(platform::main_thread_miss_text(answered.error())));
    status = std::move(*answered);
  } else {
    status = request_platform_permission(id);
  }
  app->post([app, state] { refresh_listener_and_status(app, state); });
  return permission_status_json(status);
}

CommandResult check_setup_permissions(const CommandContext&) { return permission_list_json(platform_permissions()); }

CommandResult open_permission_settings(const CommandContext&, const std::string& id) {
  if (auto opened = open_privacy_settings(id); !opened) return std::unexpected(opened.error());
  return nlohmann::ordered_json(nullptr);
}

}  // namespace parlivo::commands
