#pragma once
// The page channel of the shell's windows: the API object each app page gets, its command
// requests routed to the page request handler and answered into the page that asked, and the
// events sent to every page, by message to the events module of its web process once that
// says it serves the page, else as a script. `GtkShell::emit` and `events_by_message` live here.
// Threads: main thread only.

#include "platform/gtk_shell_state.h"

#include <string>

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace parlivo::platform {

// The content manager of a window's view: the API object's script in the top frame of app
// pages, and the message handler whose requests come from `page`, which must outlive it.
WebKitUserContentManager* make_page_content(const std::string& token, PageWindow* page);

// Connects the view's messages from the events module to `page`, which must outlive the view.
void connect_page_channel(WebKitWebView* view, PageWindow* page);

}  // namespace parlivo::platform
