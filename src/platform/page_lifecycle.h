#pragma once
// What a window's page may do and what becomes of it: it navigates only within the app's origin
// and opens no windows, its alerts and confirmations ask over its own window, each page it
// commits counts as a new generation, and a page whose web process ended is reloaded once.
// Threads: main thread only.

#include "platform/gtk_shell_state.h"

namespace parlivo::platform {

// Connects the view's navigation, dialog, load and web-process signals to `page`, which must
// outlive the view.
void connect_page_lifecycle(WebKitWebView* view, PageWindow* page);

}  // namespace parlivo::platform
