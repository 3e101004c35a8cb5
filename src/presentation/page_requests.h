#pragma once
// The shell's page requests handed to the command dispatcher, with `AppState` as the state
// every command reaches.

#include "core/app_state.h"
#include "platform/gtk_shell.h"

#include <memory>

namespace parlivo {

// Threads: the handler runs on the main thread (the shell calls it there).
platform::PageRequestHandler page_request_handler(std::shared_ptr<AppState> state);

}  // namespace parlivo
