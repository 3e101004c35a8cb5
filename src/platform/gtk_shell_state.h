#pragma once
// Inside the GTK shell: its state and the record of each window, shared by the files that make
// it up (gtk_shell.cpp: the shell and its windows by label; window_creation.cpp: how a window is
// made; page_channel.cpp: requests and events; page_lifecycle.cpp: navigation and the page's
// life). Not for the rest of the program, which sees `GtkShell` alone.
// Threads: main thread only.

#include "platform/gtk_shell.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

typedef struct _GdkPixbuf GdkPixbuf;
typedef struct _WebKitWebContext WebKitWebContext;

namespace parlivo::platform {

// A window with its web view. `generation` counts the pages it has shown, so an answer meant
// for an earlier page is dropped. `extension_ready`: the page's web process has the events
// module, which then takes its events.
struct PageWindow {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  uint64_t generation = 0;
  // The generation whose web process ended and was reloaded, if one was.
  std::optional<uint64_t> reloaded_generation;
  bool extension_ready = false;
  GtkShell* shell = nullptr;
};

struct GtkShell::State {
  std::thread::id main_thread;
  ShellConfig config;
  std::string token = make_bridge_token();
  WebKitWebContext* web_context = nullptr;
  std::map<std::string, std::unique_ptr<PageWindow>, std::less<>> windows;
  int exit_code = 0;
};

// Null when the pixels do not fill the image.
GdkPixbuf* pixbuf_of(const RgbaImage& icon);

}  // namespace parlivo::platform
