// The settings page in its real window (WebKitGTK under a private Xvfb, the real dispatcher):
//   load:      from a navigation of the settings window to the page showing the live settings
//              (all five load answers applied); goal: median under 200 ms.
//   change:    from a switch toggled in the page to "config.json" rewritten on disk, and how many
//              main-loop turns the test ran after the page's script returned.
//   dictionary: bursts of typing in the dictionary, 60 ms between keys: writes of "config.json"
//              per burst (goal: one per 400 ms pause) and the delay of that write after the last key.
// A small driver rather than a Google Benchmark program: every figure is one round trip through
// the window, and one window lives per process. Arguments are ignored.
#include "settings_window.h"

#include <sys/inotify.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace parlivo;
using namespace parlivo::test;
using json = nlohmann::json;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int LOAD_ROUNDS = 30;
constexpr int CHANGE_ROUNDS = 30;
constexpr int TYPING_BURSTS = 5;
constexpr int KEYS_PER_BURST = 12;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double worst(const std::vector<double>& values) { return *std::max_element(values.begin(), values.end()); }

// Milliseconds since 1970, as the page's Date.now() counts.
double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Notes when "config.json" is replaced (each save writes a temporary file and renames it onto
// the name), from a thread of its own so the time is that of the rename, not of a later look.
class ConfigWrites {
 public:
  explicit ConfigWrites(const fs::path& folder) : fd_(inotify_init1(0)) {
    watch_ = inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO);
    watcher_ = std::thread([this] {
      alignas(inotify_event) char buffer[8192];
      for (ssize_t got; (got = read(fd_, buffer, sizeof buffer)) > 0;) {
        const double when = now_ms();
        for (char* at = buffer; at < buffer + got;) {
          const auto* event = reinterpret_cast<const inotify_event*>(at);
          if (event->mask & IN_IGNORED) return;
          if (event->len && std::string(event->name) == "config.json") {
            std::lock_guard lock(mutex_);
            times_.push_back(when);
          }
          at += sizeof(inotify_event) + event->len;
        }
      }
    });
  }
  ~ConfigWrites() {
    // Removing the folder's watch ends the thread's read with IN_IGNORED.
    inotify_rm_watch(fd_, watch_);
    watcher_.join();
    close(fd_);
  }
  // The times of the writes since the last call.
  std::vector<double> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(times_, {});
  }

 private:
  int fd_;
  int watch_ = -1;
  std::thread watcher_;
  std::mutex mutex_;
  std::vector<double> times_;
};

std::string ready_check(ShellWorld& world) {
  std::string check = live_settings_shown() + " && document.getElementById('select-shortcut').value === 'F8'";
  const auto version = world.invoke(SETTINGS, "get_app_version");
  if (version.ok) check += " && document.getElementById('version-badge').textContent === 'v' + " + version.json;
  return check;
}

}  // namespace

int main() {
  AppConfig config;
  config.shortcut = "F8";
  config.onboarding_complete = true;
  ShellWorld world({.config = config});
  if (!open_settings(world) || !wait_in_page(world, live_settings_shown())) {
    std::fprintf(stderr, "the settings window did not open\n");
    return 1;
  }
  const std::string ready = ready_check(world);
  // A hidden page's timers are slowed to one a second, which would say nothing of a user typing.
  if (page_value(world, "document.visibilityState") != json("visible")) {
    std::fprintf(stderr, "the settings page is not visible\n");
    return 1;
  }
  WebKitWebView* view = world.shell->web_view(SETTINGS);

  // Load: the page polls itself each millisecond from the moment the test can reach it, so the
  // in-page figure is an upper bound of when the answers were applied.
  std::vector<double> in_page, wall;
  for (int round = 0; round < LOAD_ROUNDS; ++round) {
    const auto start = Clock::now();
    webkit_web_view_reload(view);
    if (!world.wait_page_ready(SETTINGS)) return 1;
    const auto shown = world.run_js(SETTINGS, "return await new Promise((done) => { const check = () => (" + ready +
                                                  ") ? done(performance.now()) : setTimeout(check, 1); check(); });");
    const auto end = Clock::now();
    if (!shown.ok) return 1;
    in_page.push_back(std::stod(shown.json));
    wall.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  std::printf("load: navigation -> live settings shown, %d rounds: in page median %.1f ms (worst %.1f); "
              "as the test sees it median %.1f ms (worst %.1f)\n",
              LOAD_ROUNDS, median(in_page), worst(in_page), median(wall), worst(wall));

  // Change: the switch toggled in the page, then the file.
  ConfigWrites writes(world.folders.data());
  std::vector<double> latency;
  std::vector<double> turns;
  int change_writes = 0;
  for (int round = 0; round < CHANGE_ROUNDS; ++round) {
    const bool want = round % 2 == 0;
    const auto clicked = world.run_js(SETTINGS, "document.getElementById('check-improve').click(); return Date.now();");
    if (!clicked.ok) return 1;
    int turn = 0;
    while (stored_config(world).value("improve_phrasing", !want) != want) {
      g_main_context_iteration(nullptr, FALSE);
      if (++turn > 100000) return 1;
    }
    turns.push_back(turn);
    // The file already holds the change; the watcher may still be noting its rename.
    std::vector<double> written;
    world.pump_until([&] {
      for (double when : writes.take()) written.push_back(when);
      return !written.empty();
    }, std::chrono::milliseconds(500));
    if (written.empty()) return 1;
    change_writes += static_cast<int>(written.size());
    latency.push_back(written.front() - std::stod(clicked.json));
  }
  std::printf("change: switch clicked -> config.json renamed into place, %d rounds: median %.2f ms (worst %.2f); "
              "main-loop turns still needed after the page's click script returned: median %.0f (worst %.0f); writes %d\n",
              CHANGE_ROUNDS, median(latency), worst(latency), median(turns), worst(turns), change_writes);

  // Dictionary: a burst of keys 60 ms apart, then a 1 s pause.
  world.run_js(SETTINGS, "document.querySelector('.tab[data-pane=\"tab-audio\"]').click(); return true;");
  std::vector<int> per_burst;
  std::vector<double> after_last_key;
  for (int burst = 0; burst < TYPING_BURSTS; ++burst) {
    writes.take();
    const auto typed = world.run_js(SETTINGS,
        "const area = document.getElementById('textarea-replacements'); area.focus();"
        " let last = 0;"
        " for (const key of 'palavra' + " + std::to_string(burst) + " + ' => ok'.slice(0, " + std::to_string(KEYS_PER_BURST - 8) + ")) {"
        "   await new Promise((r) => setTimeout(r, 60));"
        "   area.value += key; area.dispatchEvent(new Event('input')); last = Date.now(); }"
        " area.value += '\\n';"
        " return last;");
    if (!typed.ok) return 1;
    world.pump_until([] { return false; }, std::chrono::milliseconds(1000));
    const auto written = writes.take();
    per_burst.push_back(static_cast<int>(written.size()));
    if (!written.empty()) after_last_key.push_back(written.front() - std::stod(typed.json));
  }
  std::printf("dictionary: %d bursts of typing: writes per burst", TYPING_BURSTS);
  for (int count : per_burst) std::printf(" %d", count);
  if (!after_last_key.empty()) {
    std::printf("; write after the last key: median %.1f ms (worst %.1f)", median(after_last_key), worst(after_last_key));
  }
  std::printf("\n");
  return 0;
}
