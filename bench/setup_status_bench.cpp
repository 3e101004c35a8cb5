// The setup status as the onboarding page polls it: with a warm model scan, on a desktop with a
// sound server and an installed model. Goal: median under 5 ms for the whole command.

#include "command_harness.h"
#include "engine/resolution.h"
#include "model_fixtures.h"
#include "pulse_server.h"
#include "setup_status.h"

#include <benchmark/benchmark.h>

namespace {

using namespace parlivo;

struct Desktop {
  Desktop() {
    test::write_whisper_file(world.folders.models() / "ggml-small.bin");
    (void)engine::cached_model_scan(world.folders.models());
  }
  test::ScopedEnv tier{"PARLIVO_TEST_DEVICE_TIER", "limited"};
  test::PulseServer microphone;
  test::CommandHarness world;
};

Desktop& desktop() {
  static Desktop* made = new Desktop();
  return *made;
}

// Through the dispatcher: pool worker, listener and tray on the main thread, the answer posted back.
void BM_GetSetupStatusCommand(benchmark::State& state) {
  Desktop& d = desktop();
  for (auto _ : state) {
    auto answer = d.world.invoke("get_setup_status");
    if (!answer.ok) state.SkipWithError(answer.json.c_str());
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_GetSetupStatusCommand)->Unit(benchmark::kMillisecond)->Repetitions(5)->MinTime(2.0);

// The status and its JSON alone.
void BM_BuildSetupStatus(benchmark::State& state) {
  Desktop& d = desktop();
  for (auto _ : state) {
    auto json = setup_status_json(build_setup_status(*d.world.state)).dump();
    benchmark::DoNotOptimize(json);
  }
}
BENCHMARK(BM_BuildSetupStatus)->Unit(benchmark::kMillisecond)->Repetitions(5)->MinTime(2.0);

// The one device query of each status.
void BM_PlatformPermissions(benchmark::State& state) {
  (void)desktop();
  for (auto _ : state) benchmark::DoNotOptimize(platform_permissions());
}
BENCHMARK(BM_PlatformPermissions)->Unit(benchmark::kMillisecond)->Repetitions(5)->MinTime(2.0);

}  // namespace

namespace {

// The dispatcher's own cost around a pool command: the permission list alone.
void BM_CheckSetupPermissionsCommand(benchmark::State& state) {
  Desktop& d = desktop();
  for (auto _ : state) benchmark::DoNotOptimize(d.world.invoke("check_setup_permissions"));
}
BENCHMARK(BM_CheckSetupPermissionsCommand)->Unit(benchmark::kMillisecond)->Repetitions(5)->MinTime(2.0);

}  // namespace
