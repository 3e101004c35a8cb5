#pragma once
// The web context of the shell's windows: their persistent web storage, and the app's own
// secure URI scheme, which serves the files of the page source with their content security
// policy and refuses every address outside the app's origin.
// Threads: main thread only.

#include "platform/gtk_shell.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace parlivo::platform {

// The scheme keeps a pointer to `config.pages`, which must outlive the context.
WebKitWebContext* make_web_context(const ShellConfig& config);

}  // namespace parlivo::platform
