// The main loop's longest stall while update checks run: the start-up check (its 8 s timer on
// the main loop, its request on the blocking pool) and then forced checks back to back, against
// the local HTTPS release server, in the real GTK shell under a private X server. A 1 ms timer
// on the main loop measures the gaps between its runs, in wall time and in the main thread's own
// CPU time (work on the main loop, free of the scheduler's delays on a shared machine); the idle
// loop's gaps are the baseline.

#include "core/config.h"
#include "model_host.h"
#include "platform/gtk_shell.h"
#include "presentation/page_notifier.h"
#include "test_support.h"
#include "updater/updater.h"

#include <benchmark/benchmark.h>
#include <glib.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int FORCED_CHECKS = 40;
constexpr auto IDLE_SPAN = 2s;

enum class Phase { Idle, Startup, Forced, Done };

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct Gaps {
  std::vector<double> wall_ms;
  double cpu_max_ms = 0;
  double wall_max() const { return wall_ms.empty() ? 0 : *std::ranges::max_element(wall_ms); }
  double wall_p99() const {
    if (wall_ms.empty()) return 0;
    std::vector<double> sorted = wall_ms;
    std::ranges::sort(sorted);
    return sorted[sorted.size() * 99 / 100];
  }
};

struct Probe {
  Clock::time_point last = Clock::now();
  double last_cpu = thread_cpu_ms();
  Phase phase = Phase::Idle;
  std::map<Phase, Gaps> gaps;
};

void MainLoopStallDuringChecks(benchmark::State& state) {
  parlivo::test::VirtualDisplay display;
  parlivo::test::ModelHost host;
  parlivo::test::ScopedEnv ca("PARLIVO_CA_FILE", host.ca_file().string());
  host.add_file("/release.json", R"({"tag":"v0.4.0","assets":[{"name":"Parlivo-linux-x64",)"
                                 R"("browser_download_url":"https://x/y","sha256":"00"}]})");
  auto shell = parlivo::platform::build_gtk_shell();
  if (!shell) {
    state.SkipWithError(shell.error().c_str());
    return;
  }
  const auto cache = std::make_shared<parlivo::updater::UpdateCache>();
  parlivo::updater::UpdaterSettings settings = parlivo::updater::process_updater_settings(
      parlivo::data_dir(), cache, std::make_shared<parlivo::updater::UpdateTurn>());
  settings.release_host = host.origin();

  Probe probe;
  std::atomic<int> forced_done{0};
  std::atomic<bool> failed{false};
  const auto started = Clock::now();

  for (auto _ : state) {
    (*shell)->run_loop([&] {
      g_timeout_add(1, [](gpointer data) -> gboolean {
        auto& p = *static_cast<Probe*>(data);
        const auto now = Clock::now();
        const double cpu = thread_cpu_ms();
        if (p.phase != Phase::Done) {
          Gaps& gaps = p.gaps[p.phase];
          gaps.wall_ms.push_back(ms(now - p.last));
          gaps.cpu_max_ms = std::max(gaps.cpu_max_ms, cpu - p.last_cpu);
        }
        p.last = now;
        p.last_cpu = cpu;
        return G_SOURCE_CONTINUE;
      }, &probe);

      // Each forced check starts the next one when it is done.
      auto next_check = std::make_shared<std::function<void()>>();
      *next_check = [&, next_check] {
        (*shell)->spawn_blocking([&, next_check] {
          if (!parlivo::updater::check_updates(true, settings)) failed = true;
          (*shell)->post([&, next_check] {
            if (++forced_done < FORCED_CHECKS) (*next_check)();
            else {
              probe.phase = Phase::Done;
              (*shell)->request_exit(0);
            }
          });
        });
      };
      // The phases move on from the main loop; the start-up check is done once the cache holds it.
      g_timeout_add(20, [](gpointer data) -> gboolean {
        auto& step = *static_cast<std::function<bool()>*>(data);
        return step() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      }, new std::function<bool()>([&, next_check] {
        if (probe.phase == Phase::Idle && Clock::now() - started >= IDLE_SPAN) {
          probe.phase = Phase::Startup;
          parlivo::updater::startup_update_check(*shell, std::make_shared<parlivo::PageNotifier>(*shell), settings,
                                                 [](std::string) {});
        } else if (probe.phase == Phase::Startup) {
          std::scoped_lock lock(cache->mutex);
          if (cache->status) {
            probe.phase = Phase::Forced;
            (*next_check)();
            return false;
          }
        }
        return true;
      }));
    });
    state.SetIterationTime(ms(Clock::now() - started) / 1000);
  }
  if (failed) state.SkipWithError("a check failed");
  for (const auto& [phase, name] : {std::pair{Phase::Idle, "idle"}, std::pair{Phase::Startup, "startup"},
                                     std::pair{Phase::Forced, "forced"}}) {
    const Gaps& gaps = probe.gaps[phase];
    state.counters[std::string(name) + "_max_ms"] = gaps.wall_max();
    state.counters[std::string(name) + "_p99_ms"] = gaps.wall_p99();
    state.counters[std::string(name) + "_cpu_max_ms"] = gaps.cpu_max_ms;
  }
  state.counters["forced_checks"] = forced_done.load();
}

BENCHMARK(MainLoopStallDuringChecks)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
