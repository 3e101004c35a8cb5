// Stands in for Parlivo in the apply tests. Every step is appended as one line to the file
// named by STAND_IN_MARK.
//
//   stand_in install   "old <pid>", then the real installer: "event <name> <payload>" and
//                      "exit <code>" from its shell, or "error <text>" (or "up to date") and it
//                      keeps running
//   stand_in           (as the apply script starts the program) "started <pid>", then
//                      "report <text>" when the apply script left a failure report, then ends
//
// With STAND_IN_TAKE_STAGED set, the exit request first removes the new program staged beside
// this one, so that the apply script's replace fails after every check passed. STAND_IN_LIMITS
// ("<probe seconds> <start seconds>") shortens how long the new program may take to answer
// `--version` and to say it has started.

#include "core/config.h"
#include "presentation/page_notifier.h"
#include "updater/updater.h"

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <format>
#include <mutex>
#include <string>
#include <thread>

namespace {

void mark(const std::string& line) {
  const char* path = std::getenv("STAND_IN_MARK");
  if (!path) return;
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  const std::string text = line + "\n";
  if (fd >= 0) {
    (void)!write(fd, text.data(), text.size());
    close(fd);
  }
}

// Events and the exit request go to the mark file; the main loop is `wait_for_exit`.
class StandInShell final : public parlivo::platform::Shell {
 public:
  void post(std::function<void()> task) override { task(); }
  bool on_main_thread() const override { return true; }
  void post_after(std::chrono::milliseconds, std::function<void()>) override {}
  void spawn_blocking(std::function<void()> task) override { std::thread(std::move(task)).detach(); }
  std::expected<void, std::string> emit(std::string_view event, std::string payload) override {
    mark(std::format("event {} {}", event, payload));
    return {};
  }
  void request_exit(int exit_code) override {
    if (std::getenv("STAND_IN_TAKE_STAGED")) take_staged();
    mark(std::format("exit {}", exit_code));
    std::scoped_lock lock(mutex_);
    exit_code_ = exit_code;
    changed_.notify_all();
  }
  int wait_for_exit() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return exit_code_.has_value(); });
    return *exit_code_;
  }

  bool window_exists(std::string_view) override { return false; }
  bool window_visible(std::string_view) override { return false; }
  std::expected<void, std::string> show_window_inactive(std::string_view) override { return none(); }
  std::expected<void, std::string> present_window(std::string_view) override { return none(); }
  std::expected<void, std::string> hide_window(std::string_view) override { return none(); }
  std::expected<void, std::string> center_window(std::string_view) override { return none(); }
  std::expected<void, std::string> move_window(std::string_view, int, int) override { return none(); }
  std::expected<void, std::string> resize_window(std::string_view, int, int) override { return none(); }
  std::expected<void, std::string> set_window_icon(std::string_view, const parlivo::platform::RgbaImage&) override {
    return none();
  }
  bool ensure_setup_window(parlivo::platform::SetupWindow) override { return false; }
  std::optional<parlivo::platform::RgbaImage> default_window_icon() override { return std::nullopt; }

 private:
  static std::expected<void, std::string> none() { return std::unexpected(std::string("no windows")); }
  static void take_staged() {
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    const std::string prefix = "." + self.filename().string() + ".update-";
    for (const auto& entry : std::filesystem::directory_iterator(self.parent_path()))
      if (entry.path().filename().string().starts_with(prefix)) std::filesystem::remove(entry.path());
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<int> exit_code_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::string(argv[1]) != "install") {
    mark(std::format("started {}", getpid()));
    const auto settings = parlivo::updater::process_updater_settings(
        parlivo::data_dir(), std::make_shared<parlivo::updater::UpdateCache>(),
        std::make_shared<parlivo::updater::UpdateTurn>());
    if (auto report = parlivo::updater::take_failure_report(settings.failure_report)) mark("report " + *report);
    return 0;
  }
  mark(std::format("old {}", getpid()));
  auto shell = std::make_shared<StandInShell>();
  auto settings = parlivo::updater::process_updater_settings(
      parlivo::data_dir(), std::make_shared<parlivo::updater::UpdateCache>(), std::make_shared<parlivo::updater::UpdateTurn>());
  if (const char* limits = std::getenv("STAND_IN_LIMITS")) {
    long probe = 0;
    long start = 0;
    if (std::sscanf(limits, "%ld %ld", &probe, &start) == 2) {
      settings.program_check_limit = std::chrono::seconds(probe);
      settings.start_limit = std::chrono::seconds(start);
    }
  }
  parlivo::PageNotifier pages(shell);
  auto status = parlivo::updater::download_and_install_update(shell, pages, settings);
  if (!status) {
    mark("error " + status.error());
    while (true) pause();  // the old program keeps running until the test ends it
  }
  if (!status->update_available) {
    mark("up to date");
    while (true) pause();
  }
  return shell->wait_for_exit();
}
