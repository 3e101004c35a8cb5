#pragma once
// The display layout as GDK reports it, turned into physical pixels.

#include "platform/display_layout.h"

typedef struct _GtkWidget GtkWidget;

namespace parlivo::platform {

// `window` may be null (no window of that label). Threads: main thread only.
DisplayLayout read_display_layout(GtkWidget* window);

}  // namespace parlivo::platform
