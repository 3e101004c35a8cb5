#pragma once
// The desktop shell as the rest of the program sees it: the main loop, work posted to the main
// thread or to the blocking pool, timers, events sent to every window, and the application's
// windows addressed by label. The GTK shell implements it; tests use a fake.
//
// Threads: `post`, `post_after`, `spawn_blocking`, `emit`, `on_main_thread` and `request_exit`
// may be called from any thread. Every window operation runs on the main thread only; other
// threads post a closure that makes it.

#include "platform/display_layout.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlivo::platform {

// Window labels; the pages know the capsule's window as "overlay".
inline constexpr std::string_view CAPSULE_WINDOW = "overlay";
inline constexpr std::string_view SETTINGS_WINDOW = "settings";
inline constexpr std::string_view ONBOARDING_WINDOW = "onboarding";

// The two windows made in code on first use.
enum class SetupWindow { Settings, Onboarding };

std::string_view setup_window_label(SetupWindow which);

// 8-bit RGBA pixels, row by row, no padding.
struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
};

class Shell {
 public:
  virtual ~Shell() = default;
  // Runs `task` on the main thread: at once when called there, else from the main loop.
  virtual void post(std::function<void()> task) = 0;
  virtual bool on_main_thread() const = 0;
  // Runs `task` on the main thread once `delay` has passed (monotonic clock). Never cancelled.
  virtual void post_after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
  // Runs `task` on a worker of the blocking pool; answers go back with `post`.
  virtual void spawn_blocking(std::function<void()> task) = 0;
  // Sends `event` with its JSON payload to every window.
  virtual std::expected<void, std::string> emit(std::string_view event, std::string payload_json) = 0;
  // Ends the main loop with `exit_code`; the process then exits with it.
  virtual void request_exit(int exit_code) = 0;

  // Windows by label. Threads: main thread only. An operation on a label without a window
  // answers an error; queries answer false.
  virtual bool window_exists(std::string_view label) = 0;
  virtual bool window_visible(std::string_view label) = 0;
  // Maps the window without giving it the keyboard focus (the capsule's way).
  virtual std::expected<void, std::string> show_window_inactive(std::string_view label) = 0;
  // Shows, unminimises and focuses the window; the error is the show's.
  virtual std::expected<void, std::string> present_window(std::string_view label) = 0;
  virtual std::expected<void, std::string> hide_window(std::string_view label) = 0;
  virtual std::expected<void, std::string> center_window(std::string_view label) = 0;
  // Position and inner size in logical pixels.
  virtual std::expected<void, std::string> move_window(std::string_view label, int x, int y) = 0;
  virtual std::expected<void, std::string> resize_window(std::string_view label, int width, int height) = 0;
  virtual std::expected<void, std::string> set_window_icon(std::string_view label, const RgbaImage& icon) = 0;
  // Gets or creates the settings or onboarding window (hidden when created); false when it
  // could not be made and none exists.
  virtual bool ensure_setup_window(SetupWindow which) = 0;
  // The application icon the shell was built with, when it could be loaded.
  virtual std::optional<RgbaImage> default_window_icon() = 0;
  // Whether the window has the keyboard focus; an error when the shell cannot tell.
  virtual std::expected<bool, std::string> window_focused(std::string_view label) {
    return std::unexpected("foco desconhecido: " + std::string(label));
  }
  // The monitors, the pointer and the window of `label` as the capsule's placement sees them,
  // in physical pixels; a shell that cannot tell answers an empty layout.
  virtual DisplayLayout display_layout(std::string_view label) {
    static_cast<void>(label);
    return {};
  }
};

// The application handle that tasks and workers keep.
using AppHandle = std::shared_ptr<Shell>;

}  // namespace parlivo::platform
