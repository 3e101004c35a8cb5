#pragma once
// The desktop shell as the rest of the program sees it: the main loop, work posted to the main
// thread, and events sent to every window. The GTK shell implements it; tests use a fake.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace parlivo::platform {

class Shell {
 public:
  virtual ~Shell() = default;
  // Runs `task` on the main thread: at once when called there, else from the main loop.
  virtual void post(std::function<void()> task) = 0;
  virtual bool on_main_thread() const = 0;
  // Sends `event` with its JSON payload to every window.
  virtual std::expected<void, std::string> emit(std::string_view event, std::string payload_json) = 0;
};

// The application handle that tasks and workers keep.
using AppHandle = std::shared_ptr<Shell>;

// What a window does with the events it receives.
using EventSink = std::function<void(std::string_view event, std::string_view payload_json)>;

class GtkShell;

// Opens the display and makes the shell; the error is the description of what failed.
std::expected<std::shared_ptr<GtkShell>, std::string> build_gtk_shell();

class GtkShell final : public Shell {
 public:
  void post(std::function<void()> task) override;
  bool on_main_thread() const override;
  std::expected<void, std::string> emit(std::string_view event, std::string payload_json) override;
  // Called on the main thread by windows that want the events.
  void add_event_sink(EventSink sink);
  // Runs the main loop on the calling (main) thread until `quit`; `on_start` runs first, inside
  // the loop.
  int run_loop(std::function<void()> on_start);
  void quit(int exit_code);

 private:
  friend std::expected<std::shared_ptr<GtkShell>, std::string> build_gtk_shell();
  GtkShell() = default;
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace parlivo::platform
