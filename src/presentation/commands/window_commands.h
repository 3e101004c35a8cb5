#pragma once
// Opening a web link in the user's browser, for the commands that show a page of the web.

#include <expected>
#include <string>
#include <string_view>

namespace parlivo::commands {

// Opens an https address with the desktop's default handler, never through a shell; any other
// address is refused. The error is "Não foi possível abrir o link: {}". Threads: any.
std::expected<void, std::string> open_external_link(std::string_view url);

}  // namespace parlivo::commands
