// Kept apart from the other window commands: only the update commands link it.

#include "commands/window_commands.h"

namespace parlivo::commands {

CommandResult respond_update_status(const std::expected<updater::UpdateStatus, std::string>& result) {
  if (!result) return std::unexpected(result.error());
  return updater::update_status_json(*result);
}

}  // namespace parlivo::commands
