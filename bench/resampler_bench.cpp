// Resampling a minute of audio to 16 kHz, and a live-preview Snapshot of a long recording.

#include "audio/audio_worker.h"
#include "audio/capture_callbacks.h"
#include "audio/resampler.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <mutex>

namespace {

using namespace parlivo::audio;

// The phase advances 0.05 radians per sample whatever the rate, so the pitch follows the rate:
// about 351 Hz at 44100 and 382 Hz at 48000.
std::vector<float> tone(uint32_t rate, double seconds) {
  std::vector<float> samples(static_cast<size_t>(rate * seconds));
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(0.5 * std::sin(0.05 * static_cast<double>(i)));
  return samples;
}

void BM_ResampleMinute(benchmark::State& state) {
  const auto rate = static_cast<uint32_t>(state.range(0));
  const std::vector<float> minute = tone(rate, 60.0);
  for (auto _ : state) benchmark::DoNotOptimize(resample_to_16k(minute, rate));
  // Counts input samples, not the 16 kHz output: 2,646,000 per iteration at 44100 Hz.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * minute.size()));
}
BENCHMARK(BM_ResampleMinute)->Arg(44100)->Arg(48000)->Arg(22050)->Unit(benchmark::kMillisecond);

class NullStream final : public InputStream {
 public:
  std::expected<void, std::string> play() override { return {}; }
  bool failed() const override { return false; }
};

// A device whose recording the benchmark fills itself.
class BenchBackend final : public CaptureBackend {
 public:
  // Keeps the context it is given, so that the benchmark can later deliver samples in the device's
  // place. The lock pairs with the one taken around that delivery.
  std::expected<OpenStream, std::string> open_capture_stream(const CaptureContext& context) override {
    std::scoped_lock lock(mutex);
    opened = context;
    return OpenStream{std::make_unique<NullStream>(), "bench", rate};
  }
  std::optional<std::string> default_input_device_name() override { return "bench"; }
  std::mutex mutex;
  std::optional<CaptureContext> opened;
  uint32_t rate = 44100;
};

void BM_SnapshotOfLongRecording(benchmark::State& state) {
  auto backend = std::make_shared<BenchBackend>();
  // Has to be set before the capture starts, because `open_capture_stream` reports this rate along
  // with the stream.
  backend->rate = static_cast<uint32_t>(state.range(0));
  const double seconds = static_cast<double>(state.range(1));
  AudioService service = spawn_audio_service(backend);
  if (!start_capture(service.audio_commands)) {
    state.SkipWithError("no recording");
    return;
  }
  const std::vector<float> recording = tone(backend->rate, seconds);
  {
    std::scoped_lock lock(backend->mutex);
    // The whole recording arrives in one call, 1,323,000 samples for 30 s at 44100 Hz. `opened`
    // holds a value only once the stream has been opened, so this must follow the successful
    // `start_capture`.
    on_input_data<float>(*backend->opened, 1, recording);
  }
  for (auto _ : state) benchmark::DoNotOptimize(snapshot_capture(service.audio_commands));
  (void)stop_capture(service.audio_commands);
}
// Measured in wall time, since CPU time of the benchmark's own thread would miss work that another
// thread does for the snapshot.
BENCHMARK(BM_SnapshotOfLongRecording)->Args({44100, 30})->Args({48000, 30})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
