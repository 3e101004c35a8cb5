#pragma once
// The GTK shell: the GLib main loop, the blocking pool, and the application's GTK windows.

#include "platform/shell.h"

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

typedef struct _GtkWidget GtkWidget;

namespace parlivo::platform {

class GtkShell;

struct ShellConfig {
  // Given to every window; none leaves the windows without one.
  std::optional<RgbaImage> default_window_icon;
};

// Opens the display and makes the shell; the error is the description of what failed.
// Threads: call on the thread that becomes the main thread.
std::expected<std::shared_ptr<GtkShell>, std::string> build_gtk_shell(ShellConfig config = {});

class GtkShell final : public Shell {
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

  // Runs the main loop on the calling (main) thread until `request_exit`; `on_start` runs
  // first, inside the loop.
  int run_loop(std::function<void()> on_start);

  // The GTK window of a label, or null. Threads: main thread only.
  GtkWidget* window_widget(std::string_view label);

 private:
  friend std::expected<std::shared_ptr<GtkShell>, std::string> build_gtk_shell(ShellConfig config);
  GtkShell() = default;
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace parlivo::platform
