// Recording timings on a private PulseAudio server, the figures the tests no longer assert:
// the warm-up stream's opening, a start on the warm stream and a stop, how much of a 200 ms
// capture arrives, and how long a request waits for a worker that does not answer.

#include "audio/audio_worker.h"
#include "pulse_server.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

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
