#include "commands/command_bodies.h"

namespace parlivo::commands {

CommandResult check_for_update(const CommandContext&, bool) { return not_built_yet("check_for_update"); }
CommandResult install_update(const CommandContext&) { return not_built_yet("install_update"); }
CommandResult open_release_page(const CommandContext&) { return not_built_yet("open_release_page"); }

}  // namespace parlivo::commands
