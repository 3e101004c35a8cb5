// Parakeet engine speed: log-mel features of 10 s against the numpy reference, and TDT
// decoding of 10 s with a fixture package, split into the runtime's time and our own.

#include "engine/parakeet/features.h"
#include "engine/parakeet/parakeet_model.h"
#include "engine/parakeet/tdt.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

namespace {

using namespace parlivo::engine::parakeet;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t TEN_SECONDS = 160000;

std::vector<float> audio(size_t samples) {
  std::mt19937 random(3);
  std::normal_distribution<float> noise(0.0f, 0.05f);
  std::vector<float> out(samples);
  for (size_t i = 0; i < samples; ++i)
    out[i] = 0.3f * std::sin(static_cast<float>(i) * 0.17f) + noise(random);
  return out;
}

fs::path scratch_folder() {
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "parlivo-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    return fs::path(pattern);
  }();
  return folder;
}

// Mean seconds of the numpy reference over a few runs, measured by the script itself.
double numpy_seconds(const std::vector<float>& samples) {
  const auto input = scratch_folder() / "in.f32";
  std::ofstream(input, std::ios::binary).write(reinterpret_cast<const char*>(samples.data()),
                                               static_cast<std::streamsize>(samples.size() * sizeof(float)));
  const std::string command = "python3 " PARLIVO_SOURCE_DIR "/tools/parakeet_features_reference.py " + input.string() +
                              " " + (scratch_folder() / "out.f32").string() + " --bands 128 --repeat 3";
  FILE* pipe = popen(command.c_str(), "r");
  double seconds = 0;
  if (!pipe || std::fscanf(pipe, "%lf", &seconds) != 1) seconds = 0;
  if (pipe) pclose(pipe);
  return seconds;
}

void BM_ExtractFeatures10s(benchmark::State& state) {
  auto config = default_preprocessor_config();
  config.feature_size = 128;
  const auto extractor = build_feature_extractor(config);
  const auto samples = audio(TEN_SECONDS);
  double ours = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto features = extract_features(samples, config, extractor);
    ours += std::chrono::duration<double>(Clock::now() - start).count();
    benchmark::DoNotOptimize(features);
  }
  ours /= static_cast<double>(state.iterations());
  const double reference = numpy_seconds(samples);
  state.counters["ms"] = ours * 1e3;
  state.counters["numpy_ms"] = reference * 1e3;
  state.counters["numpy_over_ours"] = reference > 0 ? reference / ours : 0;
}
BENCHMARK(BM_ExtractFeatures10s)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// A package whose script emits a token on every other encoder frame of 10 s (125 frames).
TdtModel& tdt_package() {
  static TdtModel* model = [] {
    std::string steps = "[";
    for (int frame = 0, emitted = 0; frame < 125; frame += 2, ++emitted)
      steps += (frame ? "," : "") + std::string("{\"frame\":") + std::to_string(frame) + ",\"emitted\":" +
               std::to_string(emitted) + ",\"token\":" + std::to_string(1 + emitted % 4) + ",\"duration\":2}";
    steps += "]";
    const auto folder = scratch_folder() / "zivar-adoraz-eri";
    const std::string command = "python3 " PARLIVO_SOURCE_DIR "/tools/make_parakeet_fixture.py " + folder.string() +
                                " --spec '{\"steps\": " + steps + "}'";
    if (std::system(command.c_str()) != 0) std::abort();
    auto config = make_execution_config();
    if (!config) std::abort();
    auto loaded = load_tdt_model(folder, *config);
    if (!loaded) std::abort();
    return new TdtModel(std::move(*loaded));
  }();
  return *model;
}

// Every figure comes from timers inside the same passes (around the features and each runtime
// call), so the parts add up to no more than the whole and none can go negative.
void BM_TdtDecode10s(benchmark::State& state) {
  auto& model = tdt_package();
  const auto samples = audio(TEN_SECONDS);
  TdtPassTimes times;
  std::chrono::nanoseconds total{};
  for (auto _ : state) {
    const auto start = Clock::now();
    auto text = transcribe_tdt(model, samples, &times);
    total += Clock::now() - start;
    if (!text) state.SkipWithError(text.error().display().c_str());
  }
  const auto ms = [&](std::chrono::nanoseconds sum) {
    return std::chrono::duration<double, std::milli>(sum).count() / static_cast<double>(state.iterations());
  };
  const double decoding = ms(total - times.features);  // the encoder and the decoding loop
  const double outside = ms(total - times.features - times.encoder_runs - times.decoder_runs);
  state.counters["pass_ms"] = ms(total);
  state.counters["features_ms"] = ms(times.features);
  state.counters["encoder_run_ms"] = ms(times.encoder_runs);
  state.counters["decoder_runs_ms"] = ms(times.decoder_runs);
  state.counters["decoder_step_us"] =
      times.decoder_steps ? std::chrono::duration<double, std::micro>(times.decoder_runs).count() / static_cast<double>(times.decoder_steps) : 0;
  state.counters["outside_ms"] = outside;
  state.counters["outside_run_share"] = decoding > 0 ? outside / decoding : 0;
  state.counters["outside_run_share_with_features"] = ms(total) > 0 ? (outside + ms(times.features)) / ms(total) : 0;
}
BENCHMARK(BM_TdtDecode10s)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
