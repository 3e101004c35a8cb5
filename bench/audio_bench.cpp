// Recording timings on a private PulseAudio server, the figures the tests no longer assert:
// the warm-up stream's opening, a start on the warm stream and a stop, how much of a 200 ms
// capture arrives, how long a request waits for a worker that does not answer, and what the
// warm stream costs while nobody records (CPU and wake-ups a second of this whole process, in
// which the worker and the stream's capture thread run).

#include "audio/audio_worker.h"
#include "pulse_server.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include <sys/resource.h>

namespace {

using namespace parlivo::audio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// From the warm-up request to the first start answered on the warm stream.
void BM_WarmUpThenFirstStart(benchmark::State& state) {
  parlivo::test::PulseServer pulse;
  double total = 0;
  for (auto _ : state) {
    AudioService service = spawn_audio_service();
    const auto start = Clock::now();
    send_warm_up(service.audio_commands);
    if (!start_capture(service.audio_commands)) state.SkipWithError("no recording");
    total += ms_since(start);
    (void)stop_capture(service.audio_commands);
  }
  state.counters["warm_up_and_start_ms"] = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_WarmUpThenFirstStart)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// A dictation's cycle on the warm stream: start, 200 ms of speech time, stop.
void BM_CaptureOf200ms(benchmark::State& state) {
  parlivo::test::PulseServer pulse;
  AudioService service = spawn_audio_service();
  send_warm_up(service.audio_commands);
  double start_ms = 0, stop_ms = 0, samples = 0;
  for (auto _ : state) {
    const auto started = Clock::now();
    if (!start_capture(service.audio_commands)) state.SkipWithError("no recording");
    start_ms += ms_since(started);
    std::this_thread::sleep_for(200ms);
    const auto stopping = Clock::now();
    const auto recorded = stop_capture(service.audio_commands);
    stop_ms += ms_since(stopping);
    samples += static_cast<double>(recorded ? recorded->size() : 0);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["start_to_ready_ms"] = start_ms / n;
  state.counters["stop_to_samples_ms"] = stop_ms / n;
  state.counters["samples"] = samples / n;  // 3200 for the whole 200 ms at 16 kHz
}
BENCHMARK(BM_CaptureOf200ms)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

struct Usage {
  double cpu_s = 0;
  long switches = 0;
};

Usage usage_now() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return {seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_nvcsw + usage.ru_nivcsw};
}

// The warm stream open and nobody recording, after a dictation: 10 s spans. Argument 0: the
// tests' microphone, the monitor of a null sink that a player keeps rendering every 20 ms;
// 1: a source that, like a sound card's, delivers at the pace its recording streams ask for
// (PulseAudio's null source).
void BM_WarmStreamIdle(benchmark::State& state) {
  parlivo::test::PulseServer pulse;
  if (state.range(0) == 1 &&
      (parlivo::test::run_command({"pactl", "load-module", "module-null-source", "source_name=mic"}) != 0 ||
       parlivo::test::run_command({"pactl", "set-default-source", "mic"}) != 0)) {
    state.SkipWithError("no null source");
    return;
  }
  AudioService service = spawn_audio_service();
  send_warm_up(service.audio_commands);
  if (!start_capture(service.audio_commands)) state.SkipWithError("no recording");
  (void)stop_capture(service.audio_commands);
  std::this_thread::sleep_for(2s);
  double cpu = 0, switches = 0, seconds = 0;
  for (auto _ : state) {
    const Usage before = usage_now();
    const auto start = Clock::now();
    std::this_thread::sleep_for(10s);
    const Usage after = usage_now();
    seconds += ms_since(start) / 1000.0;
    cpu += after.cpu_s - before.cpu_s;
    switches += static_cast<double>(after.switches - before.switches);
  }
  state.counters["cpu_pct_of_a_core"] = 100.0 * cpu / seconds;
  state.counters["wakeups_per_s"] = switches / seconds;
}
BENCHMARK(BM_WarmStreamIdle)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The real reply time-out: a request to a queue nobody serves.
void BM_UnansweredRequestTimesOut(benchmark::State& state) {
  auto [sender, receiver] = make_command_channel();
  double waited = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (stop_capture(sender)) state.SkipWithError("answered");
    waited += ms_since(start);
  }
  state.counters["waited_ms"] = waited / static_cast<double>(state.iterations());
  state.counters["time_out_ms"] = std::chrono::duration<double, std::milli>(REPLY_TIMEOUT).count();
}
BENCHMARK(BM_UnansweredRequestTimesOut)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
