#pragma once
// The real desktop shell inside a test: a private Xvfb with its own session bus (and, when
// asked, the openbox window manager), the user's folders in a temporary folder, an `AppState`
// from the given settings, and a GtkShell with WebKit windows whose page requests go to the real
// command dispatcher. The test's own thread is the main thread; the helpers below run the main
// loop while they wait.
//
//   ShellWorld world;                                     // overlay made, as at start-up
//   ASSERT_TRUE(world.wait_page_ready("overlay"));
//   CommandAnswer answer = world.invoke("overlay", "get_config");
//   EXPECT_TRUE(answer.ok);                               // answer.json: the JSON text
//   world.shell->ensure_setup_window(platform::SetupWindow::Settings);
//   auto title = world.run_js("settings", "return document.title;");   // {ok, JSON text}
//
// Test pages: `Options::pages` adds files to the app's scheme (path "/probe.html" ->
// content), served with the same content security policy as the app's own files unless
// `Options::content_security_policy` says otherwise; open one with `open_page`.
//
// Worlds follow one another in a process, each with its own folders, state, shell (windows and
// web context) and window manager; they share the process's X server and session bus, as GTK
// opens its display once per process (kept to the end of the last test; see shell_world.cpp).
// A world's end stops the key listeners its shell started and waits for them, closes its shell
// (timers of the main loop may still hold it), ends the WebKit processes (web and network) its
// shells started and waits for them.
// Link `parlivo_shell_world`.
// Threads: main thread (the test's) only.

#include "core/app_state.h"
#include "model_fixtures.h"
#include "platform/gtk_shell.h"
#include "presentation/commands/command_request.h"
#include "presentation/desktop_presenter.h"
#include "test_support.h"

#include <cairo.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace parlivo::test {

// The WebKit processes (web and network) this process runs now, by id, with their names.
std::map<int, std::string> webkit_processes();

class ShellWorld {
 public:
  struct Options {
    AppConfig config{};
    // Extra files of the app's scheme: path ("/probe.html") -> content.
    std::map<std::string, std::string> pages{};
    // For the extra files only; the app's own files always carry the strict policy.
    std::optional<std::string> content_security_policy{};
    // Made as `run` makes them (the capsule window), before the test body.
    bool startup_windows = true;
    // A window manager decides focus and stacking as a desktop would.
    bool window_manager = false;
    // Off: use the display (and session bus) the environment names, e.g. a parent test's.
    bool own_display = true;
  };

  ShellWorld() : ShellWorld(Options{}) {}
  explicit ShellWorld(Options options);
  ~ShellWorld();
  ShellWorld(const ShellWorld&) = delete;
  ShellWorld& operator=(const ShellWorld&) = delete;

  // Ends the shell (its windows and web context) and makes a new one over the same folders and
  // state, as a relaunch of the program would.
  void relaunch();

  // Runs whatever the main loop has to do now.
  void pump();
  // Runs the main loop until `done` holds; false on time-out.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = kPatience);

  // Opens a hidden window `label` showing the app page `page` ("probe.html").
  void open_page(const std::string& label, const std::string& page);
  // Waits until the window's page finished loading and, for app pages, has `window.parlivo`.
  bool wait_page_ready(const std::string& label);

  // Runs `body` as the body of an async function in the window's top frame and waits for it.
  // ok: `json` is the JSON text of the returned value ("null" for undefined); not ok: the
  // thrown error's text.
  commands::CommandAnswer run_js(const std::string& label, const std::string& body);

  // `window.parlivo.invoke(command, args)` from the window's page: ok with the JSON text of the
  // answer, or not ok with the JSON text of the rejection.
  commands::CommandAnswer invoke(const std::string& label, const std::string& command, const std::string& args_json = "{}");

  // The X window id of a window (0 before it is realized).
  unsigned long x_window(const std::string& label);

  // What the window's web view draws now, at its own size; empty when it cannot be taken.
  std::shared_ptr<cairo_surface_t> snapshot(const std::string& label);

  // The process's display, or none with `own_display` off.
  std::shared_ptr<VirtualDisplay> display;
  UserFolders folders;
  std::shared_ptr<AppState> state;
  // The desktop's presenter, wired into `state`; its tray is built only by a test that asks.
  std::shared_ptr<DesktopPresenter> presenter;
  std::shared_ptr<platform::GtkShell> shell;

 private:
  struct ListenerStop;
  void build_shell();
  void end_shell();
  void end_web_processes();
  Options options_;
  // The WebKit processes that ran before this world: not its own to end.
  std::map<int, std::string> webkit_before_;
  std::shared_ptr<ListenerStop> listener_stop_;
  std::optional<Child> window_manager_;
};

}  // namespace parlivo::test
