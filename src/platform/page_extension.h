#pragma once
// The module that carries the shell's events into the pages' web processes
// (page_events_extension.cpp), as the executable holds it, and its installed copy: WebKit loads
// every module of one folder, so the copy has a folder of its own in the runtime folder.
// Threads: any thread; one install at a time.

#include "base/runtime_copy.h"

#include <expected>
#include <filesystem>
#include <string>

namespace parlivo::platform {

// The module the executable carries in its read-only data.
LibraryImage page_extension_image();

// Makes "webkit" in the runtime folder hold a current copy of the module; answers that folder
// or the reason it cannot.
std::expected<std::filesystem::path, std::string> install_page_extension();

}  // namespace parlivo::platform
