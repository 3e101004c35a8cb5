#include "platform/gtk_shell.h"

#include "log.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <map>
#include <thread>
#include <vector>

namespace parlivo::platform {

std::string_view setup_window_label(SetupWindow which) {
  return which == SetupWindow::Settings ? SETTINGS_WINDOW : ONBOARDING_WINDOW;
}

struct GtkShell::State {
  std::thread::id main_thread;
  ShellConfig config;
  std::map<std::string, GtkWidget*, std::less<>> windows;
  int exit_code = 0;
};

namespace {

using Task = std::function<void()>;

gboolean run_task_once(gpointer data) {
  (*static_cast<Task*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) { delete static_cast<Task*>(data); }

// Queues `task` on the default main context. Unlike g_main_context_invoke, this never runs the
// task on a worker that happens to find the context unowned (before the loop starts).
void queue_on_main_loop(Task task) { g_idle_add_full(G_PRIORITY_DEFAULT, run_task_once, new Task(std::move(task)), delete_task); }

// One pool for the process, never freed: its workers may still run when the shell is gone.
GThreadPool* blocking_pool() {
  static GThreadPool* pool = [] {
    constexpr int MOST_WORKERS = 64;
    return g_thread_pool_new(
        [](gpointer data, gpointer) {
          (*static_cast<Task*>(data))();
          delete static_cast<Task*>(data);
        },
        nullptr, MOST_WORKERS, FALSE, nullptr);
  }();
  return pool;
}

std::unexpected<std::string> no_window(std::string_view label) {
  return std::unexpected("janela inexistente: " + std::string(label));
}

struct SetupWindowSpec {
  std::string_view label;
  std::string_view title;
  int width;
  int height;
  bool resizable;
  bool minimizable_and_maximizable;
};

constexpr SetupWindowSpec SETTINGS_SPEC{SETTINGS_WINDOW, "Parlivo Settings", 740, 660, true, true};
constexpr SetupWindowSpec ONBOARDING_SPEC{ONBOARDING_WINDOW, "Parlivo", 520, 760, false, false};

// A close request hides the window, so its page keeps its state.
gboolean hide_instead_of_close(GtkWidget* window, GdkEvent*, gpointer) {
  gtk_widget_hide(window);
  return TRUE;
}

GtkWidget* make_setup_window(const SetupWindowSpec& spec) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), std::string(spec.title).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
  gtk_window_set_resizable(GTK_WINDOW(window), spec.resizable);
  if (!spec.minimizable_and_maximizable) gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_DIALOG);
  g_signal_connect(window, "delete-event", G_CALLBACK(hide_instead_of_close), nullptr);
  return window;
}

}  // namespace

std::expected<std::shared_ptr<GtkShell>, std::string> build_gtk_shell(ShellConfig config) {
  // GDK probes OpenGL as it opens the display, which maps the whole Mesa stack (some 50 MB
  // resident) that no window here draws with. A GDK_GL of the user's own is left as it is.
  g_setenv("GDK_GL", "disable", FALSE);
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return std::unexpected(std::string("não foi possível abrir a tela (DISPLAY=") + (display ? display : "") + ")");
  }
  std::shared_ptr<GtkShell> shell(new GtkShell());
  shell->state_ = std::make_shared<GtkShell::State>();
  shell->state_->main_thread = std::this_thread::get_id();
  shell->state_->config = std::move(config);
  return shell;
}

GtkShell::~GtkShell() {
  if (!state_) return;
  for (auto& [label, window] : state_->windows) gtk_widget_destroy(window);
  state_->windows.clear();
}

void GtkShell::post(Task task) {
  if (on_main_thread()) {
    task();
    return;
  }
  queue_on_main_loop(std::move(task));
}

bool GtkShell::on_main_thread() const { return std::this_thread::get_id() == state_->main_thread; }

void GtkShell::post_after(std::chrono::milliseconds delay, Task task) {
  const auto interval = static_cast<guint>(std::max<std::chrono::milliseconds::rep>(delay.count(), 0));
  g_timeout_add_full(G_PRIORITY_DEFAULT, interval, run_task_once, new Task(std::move(task)), delete_task);
}

void GtkShell::spawn_blocking(Task task) { g_thread_pool_push(blocking_pool(), new Task(std::move(task)), nullptr); }

std::expected<void, std::string> GtkShell::emit(std::string_view, std::string) { return {}; }

void GtkShell::request_exit(int exit_code) {
  queue_on_main_loop([state = state_, exit_code] {
    state->exit_code = exit_code;
    gtk_main_quit();
  });
}

int GtkShell::run_loop(Task on_start) {
  queue_on_main_loop(std::move(on_start));
  gtk_main();
  return state_->exit_code;
}

GtkWidget* GtkShell::window_widget(std::string_view label) {
  auto found = state_->windows.find(label);
  return found == state_->windows.end() ? nullptr : found->second;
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
  gtk_window_set_focus_on_map(GTK_WINDOW(window), focus_on_map);
  return {};
}

std::expected<void, std::string> GtkShell::present_window(std::string_view label) {
  GtkWidget* window = window_widget(label);
  if (!window) return no_window(label);
  gtk_widget_show(window);
  gtk_window_deiconify(GTK_WINDOW(window));
  gtk_window_present(GTK_WINDOW(window));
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
  GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::unexpected("nenhum monitor");
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(window), &width, &height);
  gtk_window_move(GTK_WINDOW(window), area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
  return {};
}

std::expected<void, std::string> GtkShell::move_window(std::string_view label, int x, int y) {
  GtkWidget* window = window_widget(label);
  if (!window) return no_window(label);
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
  if (icon.width == 0 || icon.height == 0 || icon.pixels.size() != size_t{icon.width} * icon.height * 4)
    return std::unexpected("ícone inválido");
  GBytes* bytes = g_bytes_new(icon.pixels.data(), icon.pixels.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  g_bytes_unref(bytes);
  gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
  g_object_unref(pixbuf);
  return {};
}

bool GtkShell::ensure_setup_window(SetupWindow which) {
  const SetupWindowSpec& spec = which == SetupWindow::Settings ? SETTINGS_SPEC : ONBOARDING_SPEC;
  if (window_exists(spec.label)) return true;
  state_->windows.emplace(std::string(spec.label), make_setup_window(spec));
  return true;
}

std::optional<RgbaImage> GtkShell::default_window_icon() { return state_->config.default_window_icon; }

}  // namespace parlivo::platform
