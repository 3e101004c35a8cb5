#pragma once
// The module that carries the shell's events into the pages' web processes
// (page_events_extension.cpp), as the executable holds it, and its installed copy: WebKit loads
// every module of one folder, so the copy has a folder of its own in the runtime folder; and the
// web context's loading of it.
// Threads: any thread; one install at a time.

#include "base/runtime_copy.h"

#include <expected>
#include <filesystem>
#include <string>

typedef struct _WebKitWebContext WebKitWebContext;

namespace parlivo::platform {

// The module the executable carries in its read-only data.
LibraryImage page_extension_image();

// Makes "webkit" in the runtime folder hold a current copy of the module; answers that folder
// or the reason it cannot.
std::expected<std::filesystem::path, std::string> install_page_extension();

// Installs the module and has every web process of `context` load it, given the token that names
// the pages' delivery object. Without it (a warning says why), events reach the pages as scripts
// run from the shell, each with a reply.
// Threads: main thread only.
void load_page_extension(WebKitWebContext* context, const std::string& token);

}  // namespace parlivo::platform
