#pragma once
// Runs page commands through the real dispatcher against a fake shell, with the user's folders
// (HOME, the data folder, the caches) in a private temporary folder.
//
//   CommandHarness world;
//   CommandAnswer answer = world.invoke("get_config");
//   EXPECT_TRUE(answer.ok);

#include "core/app_state.h"
#include "core/dictation_services.h"
#include "fake_shell.h"
#include "model_fixtures.h"
#include "platform/page_bridge.h"
#include "presentation/commands/dispatcher.h"
#include "presentation/desktop_presenter.h"
#include "presentation/page_notifier.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace parlivo::test {

class CommandHarness {
 public:
  explicit CommandHarness(const AppConfig& config = {})
      : state(make_app_state(config, make_speech_engine(config, folders.models()), audio::AudioService{})) {
    shell->add_window("overlay");
    shell->add_window("settings");
    presenter = wire_desktop_presenter(state);
    wire_page_notifier(state, shell);
    // A key listener thread that runs until the harness ends without reporting itself active,
    // so the listener flags stay as the spawn left them.
    auto services = desktop_dictation_services();
    services.run_listener = [listening = listening](std::shared_ptr<hotkey::HotkeyBinding>, SharedFlag,
                                                    hotkey::HotkeyCallbacks) { listening->wait(true); };
    state->services = std::make_shared<const DictationServices>(std::move(services));
  }
  ~CommandHarness() {
    listening->store(false);
    listening->notify_all();
    shell->end();
  }

  // The answer of one request; pool commands are waited for while posted work runs, as the main
  // loop would run it. A name that is no command gets the shell's "Command {} not found".
  commands::CommandAnswer invoke(const std::string& name, nlohmann::ordered_json args = nlohmann::ordered_json::object(),
                                 const std::string& window = "settings") {
    return invoke(commands::CommandRequest{.name = name, .args = std::move(args), .window_label = window});
  }

  commands::CommandAnswer invoke(commands::CommandRequest request) {
    auto answer = std::make_shared<Answer>();
    commands::Reply reply([answer, shell = shell](commands::CommandAnswer given) {
      std::scoped_lock lock(answer->mutex);
      answer->on_main_thread = shell->on_main_thread();
      answer->value = std::move(given);
    });
    const std::string name = request.name;
    if (!commands::invoke_handler(context, std::move(request), reply)) reply.reject(platform::command_not_found_text(name));
    shell->run_posted_until([&] {
      std::scoped_lock lock(answer->mutex);
      return answer->value.has_value();
    });
    std::scoped_lock lock(answer->mutex);
    answered_on_main_thread = answer->on_main_thread;
    return answer->value.value_or(commands::CommandAnswer{false, "\"no answer\""});
  }

  UserFolders folders;
  std::shared_ptr<std::atomic<bool>> listening = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
  std::shared_ptr<AppState> state;
  // Wired into `state`; its tray is built only by a test that asks.
  std::shared_ptr<DesktopPresenter> presenter;
  commands::CommandContext context{shell, state};
  // Whether the last answer reached the reply channel on the main thread.
  bool answered_on_main_thread = false;

 private:
  struct Answer {
    std::mutex mutex;
    std::optional<commands::CommandAnswer> value;
    bool on_main_thread = false;
  };
};

}  // namespace parlivo::test
