// A small program that runs the real tray on the GTK shell, for the tray's D-Bus test. It prints
// every event the pages would get and every window operation on its standard output, one line
// each: "emit <event> <payload>", "window <operation> <label>".

#include "base/log.h"
#include "core/app_state.h"
#include "core/notices.h"
#include "platform/gtk_shell.h"
#include "presentation/desktop_presenter.h"
#include "presentation/page_notifier.h"
#include "presentation/windows.h"

#include <cstdio>
#include <memory>

namespace {

using namespace parlivo;

// Writes the line and its newline in one call and flushes at once. Standard output is fully
// buffered when it goes to a pipe, so without the flush a waiting reader would see nothing until
// the buffer filled or the program ended.
void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Wraps the GTK shell and passes calls on to it, printing a line for page events and for showing,
// presenting, hiding, moving and ensuring a window. Centring, resizing and icon changes go through
// without a line.
class PrintingShell final : public platform::Shell {
 public:
  explicit PrintingShell(std::shared_ptr<platform::GtkShell> inner) : inner_(std::move(inner)) {}
  void post(std::function<void()> task) override { inner_->post(std::move(task)); }
  bool on_main_thread() const override { return inner_->on_main_thread(); }
  void post_after(std::chrono::milliseconds delay, std::function<void()> task) override {
    inner_->post_after(delay, std::move(task));
  }
  void spawn_blocking(std::function<void()> task) override { inner_->spawn_blocking(std::move(task)); }
  std::expected<void, std::string> emit(std::string_view event, std::string payload) override {
    // Built before the payload is moved into the inner call, and printed whether or not that call
    // succeeds.
    say("emit " + std::string(event) + " " + payload);
    return inner_->emit(event, std::move(payload));
  }
  void request_exit(int code) override { inner_->request_exit(code); }
  bool window_exists(std::string_view label) override { return inner_->window_exists(label); }
  bool window_visible(std::string_view label) override { return inner_->window_visible(label); }
  std::expected<void, std::string> show_window_inactive(std::string_view label) override {
    return print("show_inactive", label, inner_->show_window_inactive(label));
  }
  std::expected<void, std::string> present_window(std::string_view label) override {
    return print("present", label, inner_->present_window(label));
  }
  std::expected<void, std::string> hide_window(std::string_view label) override {
    return print("hide", label, inner_->hide_window(label));
  }
  std::expected<void, std::string> center_window(std::string_view label) override { return inner_->center_window(label); }
  std::expected<void, std::string> move_window(std::string_view label, int x, int y) override {
    return print("move", label, inner_->move_window(label, x, y));
  }
  std::expected<void, std::string> resize_window(std::string_view label, int w, int h) override {
    return inner_->resize_window(label, w, h);
  }
  std::expected<void, std::string> set_window_icon(std::string_view label, const platform::RgbaImage& icon) override {
    return inner_->set_window_icon(label, icon);
  }
  bool ensure_setup_window(platform::SetupWindow which) override {
    // Here the line comes before the window call, and on each request, so it tells that the window
    // was asked for, not that it was created.
    say("window ensure " + std::string(platform::setup_window_label(which)));
    return inner_->ensure_setup_window(which);
  }
  std::optional<platform::RgbaImage> default_window_icon() override { return inner_->default_window_icon(); }
  std::expected<bool, std::string> window_focused(std::string_view label) override { return inner_->window_focused(label); }
  platform::DisplayLayout display_layout(std::string_view label) override { return inner_->display_layout(label); }

 private:
  // The result is an argument, so the window operation has already run when the line is printed. A
  // failed operation prints the same line as a successful one; the error goes back to the caller
  // unchanged.
  std::expected<void, std::string> print(std::string_view operation, std::string_view label,
                                         std::expected<void, std::string> result) {
    say("window " + std::string(operation) + " " + std::string(label));
    return result;
  }
  std::shared_ptr<platform::GtkShell> inner_;
};

}  // namespace

int main() {
  log::init_console(spdlog::level::warn);
  auto gtk = platform::build_gtk_shell({.setup_windows = setup_window_specs()});
  if (!gtk) {
    say("no shell: " + gtk.error());
    return 2;
  }
  // The wrapper gets its own share of the GTK shell, since run_loop is still called on the
  // original below.
  auto shell = std::make_shared<PrintingShell>(*gtk);
  AppConfig config;
  auto state = make_app_state(config, make_speech_engine(config, models_dir()), audio::AudioService{});
  auto presenter = wire_desktop_presenter(state);
  // The notifier gets the wrapper, not the GTK shell, so that what it emits is printed.
  wire_page_notifier(state, shell);
  return (*gtk)->run_loop([shell, state, presenter] {
    if (auto built = presenter->tray.build(shell, state); !built) {
      say("tray error: " + built.error());
      return;
    }
    // The status is refreshed before "tray ok" goes out, so a reader that waits for this line
    // finds a built tray with its status applied.
    refresh_status(shell, state);
    say("tray ok");
  });
}
