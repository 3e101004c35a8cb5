// The desktop shell's figures, measured under a private Xvfb:
// - the bridge round trip of a trivial in-place command from a real page (goal: median under 0.5 ms);
// - the settings window from `ensure_setup_window` to its page's load event (goal: under 300 ms);
// - the resident memory of the idle program with its hidden capsule window.
// A small driver: prints one line per figure.
#include "shell_world.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace parlivo {
namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values.empty() ? 0 : values[values.size() / 2];
}

// Per-call times of `invoke('get_inference_backend')`, timed in the page over batches (the
// page's clock is coarse, so each figure is a batch's mean).
void bridge_round_trip(test::ShellWorld& world) {
  constexpr int BATCHES = 200;
  constexpr int CALLS = 50;
  const std::string body = "const out = []; for (let b = 0; b < " + std::to_string(BATCHES) +
                           "; ++b) { const t0 = performance.now(); for (let i = 0; i < " + std::to_string(CALLS) +
                           "; ++i) await window.parlivo.invoke('get_inference_backend');"
                           " out.push((performance.now() - t0) / " + std::to_string(CALLS) + "); } return out;";
  world.run_js("overlay", "for (let i = 0; i < 200; ++i) await window.parlivo.invoke('get_inference_backend'); return 0;");
  auto ran = world.run_js("overlay", body);
  if (!ran.ok) {
    std::printf("bridge round trip: failed: %s\n", ran.json.c_str());
    return;
  }
  std::vector<double> times = nlohmann::json::parse(ran.json).get<std::vector<double>>();
  std::ranges::sort(times);
  std::printf("bridge round trip (get_inference_backend, %d x %d calls): median %.3f ms, p10 %.3f ms, p90 %.3f ms\n", BATCHES, CALLS,
              median(times), times[times.size() / 10], times[times.size() * 9 / 10]);
}

// From `ensure_setup_window` to the settings page's load event, over fresh shells.
void settings_window_to_load(test::ShellWorld& world) {
  constexpr int ROUNDS = 7;
  std::vector<double> times;
  for (int round = 0; round < ROUNDS; ++round) {
    if (round > 0) world.relaunch();
    world.wait_page_ready("overlay");
    const auto start = Clock::now();
    world.shell->ensure_setup_window(platform::SetupWindow::Settings);
    auto* finished = new std::optional<Clock::time_point>();
    g_signal_connect_data(world.shell->web_view("settings"), "load-changed",
                          G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                            auto* at = static_cast<std::optional<Clock::time_point>*>(data);
                            if (event == WEBKIT_LOAD_FINISHED && !*at) *at = Clock::now();
                          }),
                          finished, [](gpointer data, GClosure*) { delete static_cast<std::optional<Clock::time_point>*>(data); },
                          GConnectFlags{});
    if (!world.pump_until([&] { return finished->has_value(); })) {
      std::printf("settings window: no load event\n");
      return;
    }
    times.push_back(std::chrono::duration<double, std::milli>(**finished - start).count());
  }
  std::string all;
  for (double t : times) all += std::to_string(static_cast<int>(t + 0.5)) + " ";
  std::printf("settings window, ensure_setup_window to load event (%d fresh shells): median %.1f ms (each: %sms)\n", ROUNDS,
              median(times), all.c_str());
}

// A line of /proc/<pid>/status in KiB ("VmRSS", "RssAnon", "RssFile").
long status_kib(int pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(key + ":")) return std::stol(line.substr(key.size() + 1));
  return 0;
}

long rss_kib(int pid) { return status_kib(pid, "VmRSS"); }

std::vector<int> children_of(int pid) {
  std::vector<int> found;
  test::for_each_child(pid, [&](const std::filesystem::path& folder, const std::string&, std::istringstream&) {
    found.push_back(std::stoi(folder.filename().string()));
  });
  return found;
}

std::string command_of(int pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// The program itself, idle after start-up with its hidden capsule window.
void idle_program_memory(const test::UserFolders& folders) {
  test::Child program({PARLIVO_BINARY}, {"PARLIVO_DATA_DIR=" + folders.data().string()});
  const bool up = test::wait_until([&] {
    test::Child search({"xdotool", "search", "--name", "Parlivo Overlay"});
    return search.wait(std::chrono::seconds(5)) == 0;
  }, std::chrono::seconds(30));
  if (!up) {
    std::printf("idle program: the capsule window never appeared: %s\n", program.stderr_text().c_str());
    return;
  }
  std::this_thread::sleep_for(std::chrono::seconds(5));  // settle: page loaded, start-up scan done
  long total = rss_kib(program.pid());
  std::string parts = "parlivo " + std::to_string(rss_kib(program.pid()) / 1024) + " MiB (anonymous " +
                      std::to_string(status_kib(program.pid(), "RssAnon") / 1024) + " MiB, files " +
                      std::to_string(status_kib(program.pid(), "RssFile") / 1024) + " MiB)";
  std::vector<int> pending = children_of(program.pid());
  while (!pending.empty()) {
    const int child = pending.back();
    pending.pop_back();
    const long kib = rss_kib(child);
    total += kib;
    parts += ", " + command_of(child) + " " + std::to_string(kib / 1024) + " MiB";
    for (int grandchild : children_of(child)) pending.push_back(grandchild);
  }
  std::printf("idle program with its hidden capsule: %s; total %ld MiB\n", parts.c_str(), total / 1024);
  program.terminate();
}

}  // namespace
}  // namespace parlivo

int main() {
  parlivo::test::ShellWorld world;
  if (!world.wait_page_ready("overlay")) {
    std::printf("the capsule page did not load\n");
    return 1;
  }
  parlivo::bridge_round_trip(world);
  parlivo::settings_window_to_load(world);
  parlivo::test::UserFolders program_folders;
  parlivo::idle_program_memory(program_folders);
  return 0;
}
