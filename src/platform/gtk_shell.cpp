/*
 * Starts GTK, keeps the application's windows by label and runs the main loop until an exit is
 * requested. build_gtk_shell prepares the environment, display, state and web context in that
 * order; run_loop then opens the startup windows from inside the loop and returns the code that
 * request_exit stored. The methods here that take a label look the window up in the shared state;
 * for an unknown one they return an error, false or null, except display_layout, which still
 * reports the screen. Tasks from other threads come in through post and the main loop's queue.
 */
#include "platform/gtk_shell.h"

#include "base/log.h"
#include "platform/app_scheme.h"
#include "platform/gdk_display_layout.h"
#include "platform/gtk_shell_state.h"
#include "platform/main_loop.h"
#include "platform/page_extension.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <format>
#include <thread>
#include <utility>

namespace parlivo::platform {

std::string_view setup_window_label(SetupWindow which) {
  return which == SetupWindow::Settings ? SETTINGS_WINDOW : ONBOARDING_WINDOW;
}

namespace {

using Task = std::function<void()>;

std::unexpected<std::string> no_window(std::string_view label) {
  return std::unexpected("janela inexistente: " + std::string(label));
}

bool wayland_session() {
  // Either variable is enough; an empty WAYLAND_DISPLAY counts as unset.
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* type = std::getenv("XDG_SESSION_TYPE");
  return (wayland && *wayland) || (type && std::string_view(type) == "wayland");
}

}  // namespace

std::expected<std::shared_ptr<GtkShell>, std::string> build_gtk_shell(ShellConfig config) {
  // With GDK's OpenGL on a software renderer, WebKit composites on it: measured idle, the web
  // process holds some 210 MB more and the capsule's levels cost more CPU, not less
  // (bench/idle_bench, bench/capsule_bench with "gl"). A GDK_GL of the user's own is left as it is.
  g_setenv("GDK_GL", "disable", FALSE);
  // WebKit's memory pressure monitor wakes every few seconds to read the system's memory, to
  // purge caches that the app's few small pages never fill.
  g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", FALSE);
  // The key listener, the paste keystroke and the windows' placement are X11's: a Wayland
  // session's windows go through its X server too.
  gdk_set_allowed_backends("x11");
  // Unlike gtk_init, this returns on failure instead of ending the process, so the caller gets the
  // reason. The backend choice above must come first, since it applies when the display is opened.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    const std::string named = display && *display ? std::format("DISPLAY={}", display) : "DISPLAY não definido";
    return std::unexpected(std::format("o Parlivo precisa de uma sessão X11; não foi possível abrir a tela X ({})", named));
  }
  if (wayland_session())
    log::core().error("O Parlivo precisa de uma sessão X11: nesta sessão Wayland, a tecla de ditado e a colagem só funcionam em "
                      "aplicativos X11.");
  std::shared_ptr<GtkShell> shell(new GtkShell());
  shell->state_ = std::make_shared<GtkShell::State>();
  shell->state_->main_thread = std::this_thread::get_id();
  // The configuration must reach its final place in the heap state first: the web context keeps a
  // pointer to `config.pages` there.
  shell->state_->config = std::move(config);
  shell->state_->web_context = make_web_context(shell->state_->config);
  load_page_extension(shell->state_->web_context, shell->state_->token);
  return shell;
}

GtkShell::~GtkShell() {
  if (state_) close();
}

void GtkShell::close() {
  // Widgets go first, then their records, then the context. A second call, such as the
  // destructor's after an explicit close, finds an empty map and a null context and does nothing.
  for (auto& [label, page] : state_->windows) gtk_widget_destroy(page->window);
  state_->windows.clear();
  if (state_->web_context) g_object_unref(std::exchange(state_->web_context, nullptr));
}

void GtkShell::post(Task task) {
  // On the main thread the task runs before post returns, so it overtakes tasks already queued and
  // can re-enter the caller; from other threads it waits its turn.
  if (on_main_thread()) {
    task();
    return;
  }
  queue_on_main_loop(std::move(task));
}

bool GtkShell::on_main_thread() const { return std::this_thread::get_id() == state_->main_thread; }

void GtkShell::post_after(std::chrono::milliseconds delay, Task task) {
  queue_on_main_loop_after(delay, std::move(task));
}

void GtkShell::spawn_blocking(Task task) { run_on_blocking_pool(std::move(task)); }

void GtkShell::request_exit(int exit_code) {
  // Queued even from the main thread, so that gtk_main_quit runs inside the loop it ends. The task
  // shares ownership of the state, so it does not depend on the shell still existing.
  queue_on_main_loop([state = state_, exit_code] {
    state->exit_code = exit_code;
    gtk_main_quit();
  });
}

int GtkShell::run_loop(Task on_start) {
  // Captures a bare `this`: the caller must hold the shell until this call returns.
  queue_on_main_loop([this, on_start = std::move(on_start)] {
    open_startup_windows();
    on_start();
  });
  gtk_main();
  return state_->exit_code;
}

GtkWidget* GtkShell::window_widget(std::string_view label) {
  auto found = state_->windows.find(label);
  return found == state_->windows.end() ? nullptr : found->second->window;
}

WebKitWebView* GtkShell::web_view(std::string_view label) {
  auto found = state_->windows.find(label);
  return found == state_->windows.end() ? nullptr : found->second->view;
}

bool GtkShell::window_exists(std::string_view label) { return window_widget(label) != nullptr; }

bool GtkShell::window_visible(std::string_view label) {
  GtkWidget* window = window_widget(label);
  return window && gtk_widget_get_visible(window);
}

std::expected<void, std::string> GtkShell::show_window_inactive(std::string_view label) {
  GtkWidget* window = window_widget(label);
  if (!window) return no_window(label);
  // Read when the window maps: the window manager is told not to give it the focus.
  const gboolean focus_on_map = gtk_window_get_focus_on_map(GTK_WINDOW(window));
  gtk_window_set_focus_on_map(GTK_WINDOW(window), FALSE);
  gtk_widget_show(window);
  // Puts the earlier setting back, so that only this mapping goes without the focus.
  gtk_window_set_focus_on_map(GTK_WINDOW(window), focus_on_map);
  return {};
}

std::expected<void, std::string> GtkShell::present_window(std::string_view label) {
  GtkWidget* window = window_widget(label);
  if (!window) return no_window(label);
  // Show covers a hidden window, deiconify a minimized one.
  gtk_widget_show(window);
  gtk_window_deiconify(GTK_WINDOW(window));
  // A fresh server time: window managers refuse to focus on a request older than the user's
  // last action elsewhere.
  GdkWindow* gdk = gtk_widget_get_window(window);
  // Without an X11 GdkWindow there is no server time to ask for, and GDK_CURRENT_TIME stands in.
  const guint32 now = gdk && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_get_server_time(gdk) : GDK_CURRENT_TIME;
  gtk_window_present_with_time(GTK_WINDOW(window), now);
  return {};
}

std::expected<void, std::string> GtkShell::hide_window(std::string_view label) {
  GtkWidget* window = window_widget(label);
  if (!window) return no_window(label);
  gtk_widget_hide(window);
  return {};
}

std::expected<void, std::string> GtkShell::center_window(std::string_view label) {
  GtkWidget* window = window_widget(label);
  if (!window) return no_window(label);
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkWindow* gdk = gtk_widget_get_window(window);
  // A window not yet realized is on no monitor, so the primary one is used, then the first one
  // listed.
  GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::unexpected("nenhum monitor");
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(window), &width, &height);
  // In application pixels: an 800-wide window in a 1920-wide area at x 0 lands at 560. One wider
  // than the area, say 2000, starts at -40 and overflows both sides equally.
  gtk_window_move(GTK_WINDOW(window), area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
  return {};
}

std::expected<void, std::string> GtkShell::move_window(std::string_view label, int x, int y) {
  GtkWidget* window = window_widget(label);
  if (!window) return no_window(label);
  // GTK takes application pixels, while display_layout gives physical ones: at scale 2, physical x
  // 3840 is 1920 here.
  gtk_window_move(GTK_WINDOW(window), x, y);
  return {};
}

std::expected<void, std::string> GtkShell::resize_window(std::string_view label, int width, int height) {
  GtkWidget* window = window_widget(label);
  if (!window) return no_window(label);
  gtk_window_resize(GTK_WINDOW(window), width, height);
  return {};
}

std::expected<void, std::string> GtkShell::set_window_icon(std::string_view label, const RgbaImage& icon) {
  GtkWidget* window = window_widget(label);
  if (!window) return no_window(label);
  GdkPixbuf* pixbuf = pixbuf_of(icon);
  if (!pixbuf) return std::unexpected("ícone inválido");
  gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
  // The window holds its own reference, so this one is dropped.
  g_object_unref(pixbuf);
  return {};
}

std::optional<RgbaImage> GtkShell::default_window_icon() { return state_->config.default_window_icon; }

std::expected<bool, std::string> GtkShell::window_focused(std::string_view label) {
  GtkWidget* window = window_widget(label);
  if (!window) return no_window(label);
  return gtk_window_is_active(GTK_WINDOW(window)) != FALSE;
}

DisplayLayout GtkShell::display_layout(std::string_view label) { return read_display_layout(window_widget(label)); }

}  // namespace parlivo::platform
