// Whisper engine speed and memory on a synthetic model of the real "base" dimensions:
// - the final pass on 10 s of speech, next to whisper-cli (Debian's whisper.cpp-tools) with the
//   same model, audio, thread count and decoding settings, in the same run, for each way of
//   treating the state between dictations; whisper-cli runs with its OpenBLAS at one thread and
//   at the thread count, and the ratios are to its faster setting of each iteration; the load
//   average is noted beside the figures. Pin the run to as many cores as threads (taskset);
// - the model load, and the resident memory of one slot and of both slots;
// - the final pass beside a live pass that is still running.

#include "core/app_state.h"
#include "engine/final_pass.h"
#include "engine/whisper.h"
#include "engine_fixtures.h"
#include "test_support.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>
#include <unistd.h>

namespace parlivo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The threads of both sides; PARLIVO_BENCH_THREADS sets another count, to see what threads
// beyond the cores the benchmark is pinned to cost each side.
const int THREADS = [] {
  const char* set = std::getenv("PARLIVO_BENCH_THREADS");
  const int threads = set ? std::atoi(set) : 0;
  return threads > 0 ? threads : 4;
}();

struct Fixture {
  test::TempDir dir;
  fs::path models = dir / "models";
  fs::path model = models / "ggml-base.bin";
  // Every transcription one short sentence: a pass of a few tokens, like a short dictation.
  fs::path sentence_model = models / "ggml-base-sentence.bin";
  fs::path wav = dir / "speech.wav";
  std::vector<float> samples;
  std::optional<test::ScopedEnv> local_data;

  Fixture() {
    fs::create_directories(models);
    local_data.emplace("LOCALAPPDATA", (dir / "local").string());
    test::make_whisper_model(model, std::nullopt, "base");
    test::make_whisper_model(sentence_model, std::string(" Hoje vamos testar o ditado."), "base");
    const fs::path raw = dir / "speech-raw.wav";
    run({"espeak-ng", "-v", "pt-br", "-s", "130", "-w", raw.string(),
         "Hoje vamos testar o ditado com uma frase bem longa, falando devagar sobre o tempo, o trabalho e os planos "
         "para a próxima semana."});
    run({"sox", raw.string(), "-r", "16000", "-c", "1", "-b", "16", wav.string(), "pad", "0", "10", "trim", "0", "10"});
    const fs::path f32 = dir / "speech.f32";
    run({"sox", wav.string(), "-e", "floating-point", "-b", "32", "-t", "raw", f32.string()});
    const std::string bytes = test::read_file(f32);
    samples.resize(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  }

  static void run(std::vector<std::string> argv) {
    test::Child child(std::move(argv));
    if (child.wait(120s) != 0) throw std::runtime_error("fixture command failed: " + child.stderr_text());
  }
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

engine::DecodingChoice final_choice() {
  engine::DecodingChoice choice = engine::choose_decoding(
      {.language = "pt", .processors = static_cast<unsigned>(THREADS), .limited_device = true});
  choice.threads = THREADS;
  return choice;
}

// Seconds whisper-cli spends on the pass itself: its total time less its model load. OpenBLAS
// starts its own threads beside the library's: with as many of each as cores, they take turns.
double whisper_cli_pass_seconds(const fs::path& model, int blas_threads) {
  Fixture& f = fixture();
  const engine::DecodingChoice choice = final_choice();
  test::Child cli({"whisper-cli", "-m", model.string(), "-f", f.wav.string(), "-t", std::to_string(THREADS), "-l", "pt",
                   "-bs", "1", "-bo", "1", "-nf", "-nt", "-sns", "-nfa", "--prompt", *choice.initial_prompt},
                  {"OPENBLAS_NUM_THREADS=" + std::to_string(blas_threads)});
  // A pass of several minutes is what a busy machine gives both sides; ten minutes cut runs short.
  if (cli.wait(60min) != 0) throw std::runtime_error("whisper-cli failed: " + cli.stderr_text());
  const std::string log = cli.stderr_text();
  auto milliseconds = [&](const char* what) {
    std::smatch match;
    const std::regex line(std::string(what) + R"( time =\s*([0-9.]+) ms)");
    if (!std::regex_search(log, match, line)) throw std::runtime_error(std::string("no ") + what + " time in: " + log);
    return std::stod(match[1]);
  };
  return (milliseconds("total") - milliseconds("load")) / 1000.0;
}

double load_average() {
  std::ifstream loadavg("/proc/loadavg");
  double one_minute = 0;
  loadavg >> one_minute;
  return one_minute;
}

double resident_mb() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void BM_ModelLoadAndSlotMemory(benchmark::State& state) {
  Fixture& f = fixture();
  const auto speech = engine::speech_gate(f.samples);
  double load_seconds = 0, one_slot = 0, two_slots = 0, baseline = 0;
  for (auto _ : state) {
    state.PauseTiming();
    AppConfig config;
    config.language = "pt";
    SpeechEngine engine = make_speech_engine(config, f.models);
    baseline = resident_mb();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    auto loaded = engine::ensure_whisper_loaded(*engine.whisper_contexts, *engine.model_slot, f.model);
    load_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    if (!loaded) {
      state.SkipWithError(loaded.error());
      break;
    }
    // Resident after a pass, so the slot's buffers count as a dictation leaves them.
    (void)engine::run_whisper_pass(*engine.model_slot->model, *speech, final_choice());
    one_slot = resident_mb() - baseline;
    (void)engine::ensure_whisper_loaded(*engine.whisper_contexts, *engine.live_model_slot, f.model);
    const engine::DecodingChoice live = engine::choose_decoding({.language = "pt",
                                                                 .pass = engine::Pass::Live,
                                                                 .processors = static_cast<unsigned>(THREADS),
                                                                 .limited_device = true});
    (void)engine::run_whisper_pass(*engine.live_model_slot->model, *speech, live);
    two_slots = resident_mb() - baseline;
    state.ResumeTiming();
  }
  state.counters["load_s"] = load_seconds;
  state.counters["one_slot_mb"] = one_slot;
  state.counters["two_slots_mb"] = two_slots;
  state.counters["second_slot_pct"] = one_slot > 0 ? 100.0 * (two_slots - one_slot) / one_slot : 0;
}
BENCHMARK(BM_ModelLoadAndSlotMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

// One slot per way of treating the state between dictations, on the same weights; each
// iteration runs whisper-cli and each way once, in an order that turns from one iteration to
// the next, so all see the same load and none always comes first.
// - renewed_before: the state renewed before the text goes back (the renewal is timed);
// - renewed_after: renewed once the text is out, so each pass fills a fresh state;
// - kept: the state a previous pass filled, as the final slot keeps it until the program idles.
// Argument 0: random words, every pass decodes to its limit; 1: one short sentence.
void BM_FinalPassAgainstWhisperCli(benchmark::State& state) {
  Fixture& f = fixture();
  const fs::path& model = state.range(0) == 0 ? f.model : f.sentence_model;
  engine::WhisperContexts contexts;
  engine::WhisperSlot renewed_before, renewed_after, kept;
  for (engine::WhisperSlot* slot : {&renewed_before, &renewed_after, &kept})
    if (auto loaded = engine::ensure_whisper_loaded(contexts, *slot, model); !loaded) {
      state.SkipWithError(loaded.error());
      return;
    }
  // The dictation before: the kept state starts filled.
  if (auto text = engine::run_whisper_pass(*kept.model, f.samples, final_choice()); !text) {
    state.SkipWithError(text.error());
    return;
  }
  // The gate runs as in a dictation; both sides then decode the same whole recording.
  auto timed_pass = [&](engine::WhisperSlot& slot, bool renew_before_text) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(engine::speech_gate(f.samples));
    auto text = engine::run_whisper_pass(*slot.model, f.samples, final_choice());
    if (renew_before_text) engine::renew_whisper_state(*slot.model);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!text) state.SkipWithError(text.error());
    return seconds;
  };
  // whisper-cli's best of the iteration is the faster of its two OpenBLAS settings.
  double cli = 0, cli_one_blas = 0, cli_blas_at_threads = 0, before = 0, after = 0, warm = 0, load = 0;
  const std::vector<std::function<void()>> runs = {
      [&] {
        const double one = whisper_cli_pass_seconds(model, 1);
        const double many = whisper_cli_pass_seconds(model, THREADS);
        cli_one_blas += one;
        cli_blas_at_threads += many;
        cli += std::min(one, many);
      },
      [&] { before += timed_pass(renewed_before, true); },
      [&] {
        after += timed_pass(renewed_after, false);
        engine::renew_whisper_state(*renewed_after.model);
      },
      [&] { warm += timed_pass(kept, false); },
  };
  size_t first = 0;
  for (auto _ : state) {
    load += load_average();
    for (size_t i = 0; i < runs.size(); ++i) runs[(first + i) % runs.size()]();
    ++first;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["threads"] = THREADS;
  state.counters["whisper_cli_best_s"] = cli / n;
  state.counters["whisper_cli_blas1_s"] = cli_one_blas / n;
  state.counters["whisper_cli_blas_threads_s"] = cli_blas_at_threads / n;
  state.counters["renewed_before_s"] = before / n;
  state.counters["renewed_after_s"] = after / n;
  state.counters["kept_s"] = warm / n;
  state.counters["ratio_renewed_before"] = before / cli;
  state.counters["ratio_renewed_after"] = after / cli;
  state.counters["ratio"] = warm / cli;
  state.counters["load_1min"] = load / n;
}
BENCHMARK(BM_FinalPassAgainstWhisperCli)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(4);

// The final pass of a dictation released while the preview's last pass still runs, which the road
// lets finish: the live pass starts the given milliseconds before the final one (-1: none), on its
// own slot of the same file and over the recording's first 4 s. Both passes' seconds are reported.
void BM_FinalPassBesideALivePass(benchmark::State& state) {
  Fixture& f = fixture();
  const long lead_ms = state.range(0);
  engine::WhisperContexts contexts;
  engine::WhisperSlot final_slot, live_slot;
  for (engine::WhisperSlot* slot : {&final_slot, &live_slot})
    if (auto loaded = engine::ensure_whisper_loaded(contexts, *slot, f.model); !loaded) {
      state.SkipWithError(loaded.error());
      return;
    }
  const engine::DecodingChoice live = engine::choose_decoding(
      {.language = "pt", .pass = engine::Pass::Live, .processors = static_cast<unsigned>(THREADS), .limited_device = true});
  const std::span<const float> live_window(f.samples.data(), std::min<size_t>(f.samples.size(), 4 * 16000));
  // Both slots' buffers filled, as after the first dictation.
  (void)engine::run_whisper_pass(*final_slot.model, f.samples, final_choice());
  (void)engine::run_whisper_pass(*live_slot.model, live_window, live);
  auto seconds_since = [](std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  double final_seconds = 0, live_seconds = 0;
  for (auto _ : state) {
    std::jthread live_pass;
    if (lead_ms >= 0) {
      live_pass = std::jthread([&] {
        const auto start = std::chrono::steady_clock::now();
        (void)engine::run_whisper_pass(*live_slot.model, live_window, live);
        live_seconds += seconds_since(start);
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(lead_ms));
    }
    const auto start = std::chrono::steady_clock::now();
    (void)engine::run_whisper_pass(*final_slot.model, f.samples, final_choice());
    final_seconds += seconds_since(start);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["final_s"] = final_seconds / n;
  state.counters["live_s"] = live_seconds / n;
  state.counters["load_1min"] = load_average();
}
BENCHMARK(BM_FinalPassBesideALivePass)->Arg(-1)->Arg(0)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace
}  // namespace parlivo
