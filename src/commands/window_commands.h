#pragma once
// Small bodies shared with other command files: opening a web link in the user's browser, and
// the common answer of the two update commands.

#include "commands/command_request.h"
#include "updater/updater.h"

#include <expected>
#include <string>
#include <string_view>

namespace parlivo::commands {

// Opens an https address with the desktop's default handler, never through a shell; any other
// address is refused. The error is "Não foi possível abrir o link: {}". Threads: any.
std::expected<void, std::string> open_external_link(std::string_view url);

// An update command's result as its answer: the status as JSON, or the error text unchanged.
CommandResult respond_update_status(const std::expected<updater::UpdateStatus, std::string>& result);

}  // namespace parlivo::commands
