// The setup status as the onboarding page polls it, on a desktop with a sound server and an
// installed model, the model scan warm. Goal: median under 5 ms for `get_setup_status`.
// A small driver under a private Xvfb; prints one line per figure:
// - the command invoked from a real page in a WebKitGTK window (the whole round trip);
// - the status and its JSON alone (`build_setup_status`, `setup_status_json`);
// - the one sound-server query each status makes (`platform_permissions`).

#include "core/setup_status.h"
#include "engine/resolution.h"
#include "model_fixtures.h"
#include "pulse_server.h"
#include "shell_world.h"

#include <algorithm>
#include <cstdio>
#include <functional>

namespace parlivo {
namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
  double median;
  double p10;
  double p90;
};

Figures figures(std::vector<double> times) {
  std::ranges::sort(times);
  return {times[times.size() / 2], times[times.size() / 10], times[times.size() * 9 / 10]};
}

void print(const char* what, size_t count, const Figures& f) {
  std::printf("%s (%zu calls): median %.3f ms, p10 %.3f ms, p90 %.3f ms\n", what, count, f.median, f.p10, f.p90);
}

std::vector<double> timed(size_t count, const std::function<void()>& call) {
  std::vector<double> times;
  for (size_t i = 0; i < count; ++i) {
    const auto start = Clock::now();
    call();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return times;
}

}  // namespace
}  // namespace parlivo

int main() {
  using namespace parlivo;
  constexpr size_t CALLS = 300;
  test::ScopedEnv tier("PARLIVO_TEST_DEVICE_TIER", "limited");
  test::PulseServer microphone;
  test::ShellWorld world;
  if (!world.wait_page_ready("overlay")) {
    std::printf("the capsule page did not load\n");
    return 1;
  }
  test::write_whisper_file(world.folders.models() / "ggml-small.bin");
  // Warm: the scan of the models folder is cached, as after start-up.
  auto warm = world.run_js("overlay", "for (let i = 0; i < 20; ++i) await window.parlivo.invoke('get_setup_status'); return 0;");
  if (!warm.ok) {
    std::printf("get_setup_status failed: %s\n", warm.json.c_str());
    return 1;
  }
  // The page's clock has a coarse resolution: each figure is the mean of a batch of calls.
  auto from_page = [&](const std::string& command) -> std::optional<std::vector<double>> {
    const std::string body = "const out = []; for (let b = 0; b < " + std::to_string(CALLS / 10) +
                             "; ++b) { const t0 = performance.now(); for (let i = 0; i < 10; ++i)"
                             " await window.parlivo.invoke('" + command + "'); out.push((performance.now() - t0) / 10); }"
                             " return out;";
    auto ran = world.run_js("overlay", body);
    if (!ran.ok) {
      std::printf("%s failed: %s\n", command.c_str(), ran.json.c_str());
      return std::nullopt;
    }
    return nlohmann::json::parse(ran.json).get<std::vector<double>>();
  };
  auto status_times = from_page("get_setup_status");
  if (!status_times) return 1;
  print("get_setup_status from a real page, warm scan, batch means", CALLS, figures(*status_times));
  // The same path with the smallest pool body that asks the sound server once.
  if (auto times = from_page("check_setup_permissions")) print("check_setup_permissions from a real page, batch means", CALLS, figures(*times));
  // The page bridge alone: an in-place command with a constant answer.
  if (auto times = from_page("get_app_version")) print("get_app_version from a real page, batch means", CALLS, figures(*times));

  print("build_setup_status + setup_status_json", CALLS, figures(timed(CALLS, [&] {
          auto text = setup_status_json(build_setup_status(*world.state)).dump();
          (void)text;
        })));
  print("platform_permissions", CALLS, figures(timed(CALLS, [] { (void)platform_permissions(); })));
  return 0;
}
