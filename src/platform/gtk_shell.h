#pragma once
// The GTK shell: the GLib main loop, the blocking pool, and the application's windows, each a
// GTK window holding a WebKitWebView. Pages come from the app's own secure URI scheme; their
// command requests reach the page request handler, and events reach every window's page. The
// shell knows no page of its own: the windows it makes are the specs its configuration hands down.
//
// Its files, one concern each: gtk_shell.cpp (making the shell, the loop, windows by label),
// main_loop.cpp (the main loop's queue and the blocking pool), app_scheme.cpp (the web context
// and the app's scheme), page_extension.cpp (the events module the web processes load),
// window_creation.cpp (how a window is made), page_channel.cpp (requests and events),
// page_lifecycle.cpp (navigation, dialogs and the page's web process); gtk_shell_state.h is what
// they share.
//
//   ShellConfig config{.pages = serve_assets, .on_page_request = dispatch, .startup_windows = {capsule},
//                      .setup_windows = {.settings = settings, .onboarding = onboarding}};
//   auto shell = build_gtk_shell(std::move(config));
//   (*shell)->run_loop([] { /* start-up step */ });
//
// Threads: as `Shell`; everything else here runs on the main thread only.

#include "platform/page_bridge.h"
#include "platform/shell.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace parlivo::platform {

class GtkShell;
struct PageMessageRoute;

// No remote sources, no inline scripts, no frames, no plugins.
inline constexpr std::string_view STRICT_CONTENT_SECURITY_POLICY =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; font-src 'self'; "
    "connect-src 'none'; media-src 'none'; object-src 'none'; frame-src 'none'; child-src 'none'; worker-src 'none'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// One file served on the app's scheme.
struct PageFile {
  std::string body{};
  std::string content_type{};
  std::string content_security_policy = std::string(STRICT_CONTENT_SECURITY_POLICY);
};

// The file for a path of the app's origin ("/overlay.html"); an error answers "not found".
using PageSource = std::function<std::expected<PageFile, std::string>(std::string_view path)>;

// Callable from any thread, once; the answer reaches the page from the main thread.
using PageReply = std::function<void(PageAnswer)>;

// Handles a request (main thread); false when the command name is unknown, which the shell
// answers with "Command {} not found".
using PageRequestHandler = std::function<bool(const AppHandle& app, PageRequest request, PageReply reply)>;

// A web-view window as it is made.
struct WindowSpec {
  std::string label{};
  // App-relative page ("overlay.html").
  std::string page{};
  std::string title{};
  // Inner size in logical pixels.
  int width = 800;
  int height = 600;
  bool resizable = true;
  bool decorated = true;
  bool minimizable_and_maximizable = true;
  // RGBA visual and a fully transparent page background.
  bool transparent = false;
  bool always_on_top = false;
  bool all_workspaces = false;
  bool skip_taskbar = false;
  // Off: the window never takes the keyboard focus, not even when it maps.
  bool focusable = true;
  // A close request hides the window instead.
  bool hide_on_close = true;
};

// The settings and onboarding windows, as `ensure_setup_window` makes them on first use; each
// spec's label is the one `setup_window_label` names.
struct SetupWindowSpecs {
  WindowSpec settings{};
  WindowSpec onboarding{};
};

struct ShellConfig {
  // Given to every window; none leaves the windows without one.
  std::optional<RgbaImage> default_window_icon{};
  // The persistent web storage (localStorage, caches); empty uses WebKit's default place.
  std::filesystem::path web_data_dir{};
  PageSource pages{};
  PageRequestHandler on_page_request{};
  // Made hidden, realized and with their pages loading when the loop starts, before `on_start`.
  std::vector<WindowSpec> startup_windows{};
  // None (empty labels): `ensure_setup_window` makes no window.
  SetupWindowSpecs setup_windows{};
};

// Opens the display and makes the shell; the error is the description of what failed.
// Threads: call on the thread that becomes the main thread.
std::expected<std::shared_ptr<GtkShell>, std::string> build_gtk_shell(ShellConfig config = {});

class GtkShell final : public Shell, public std::enable_shared_from_this<GtkShell> {
 public:
  ~GtkShell() override;

  void post(std::function<void()> task) override;
  bool on_main_thread() const override;
  void post_after(std::chrono::milliseconds delay, std::function<void()> task) override;
  void spawn_blocking(std::function<void()> task) override;
  std::expected<void, std::string> emit(std::string_view event, std::string payload_json) override;
  void request_exit(int exit_code) override;

  bool window_exists(std::string_view label) override;
  bool window_visible(std::string_view label) override;
  std::expected<void, std::string> show_window_inactive(std::string_view label) override;
  std::expected<void, std::string> present_window(std::string_view label) override;
  std::expected<void, std::string> hide_window(std::string_view label) override;
  std::expected<void, std::string> center_window(std::string_view label) override;
  std::expected<void, std::string> move_window(std::string_view label, int x, int y) override;
  std::expected<void, std::string> resize_window(std::string_view label, int width, int height) override;
  std::expected<void, std::string> set_window_icon(std::string_view label, const RgbaImage& icon) override;
  bool ensure_setup_window(SetupWindow which) override;
  std::optional<RgbaImage> default_window_icon() override;
  std::expected<bool, std::string> window_focused(std::string_view label) override;
  DisplayLayout display_layout(std::string_view label) override;

  // Runs the main loop on the calling (main) thread until `request_exit`; the startup windows
  // are made first, then `on_start` runs, inside the loop.
  int run_loop(std::function<void()> on_start);

  // Makes the startup windows of the configuration (`run_loop` does it first).
  void open_startup_windows();

  // Makes a hidden web-view window loading its page; an error when the label is taken or the
  // shell is closed.
  std::expected<void, std::string> open_window(const WindowSpec& spec);

  // Ends the windows and the web context now, though the main loop's timers may hold the shell
  // a while longer: later calls find no window, and none opens.
  void close();

  // The GTK window and the web view of a label, or null.
  GtkWidget* window_widget(std::string_view label);
  WebKitWebView* web_view(std::string_view label);

  // Whether events reach the window's page through the events module of its web process (a
  // message without an answer) rather than as a script run from here.
  bool events_by_message(std::string_view label);

 private:
  friend std::expected<std::shared_ptr<GtkShell>, std::string> build_gtk_shell(ShellConfig config);
  friend struct PageMessageRoute;
  GtkShell() = default;
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace parlivo::platform
