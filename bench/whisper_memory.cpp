// Where the memory of a Whisper dictation goes, stage by stage, on a synthetic model of the real
// "base" dimensions whose every transcription is one short sentence (so the pass is short), and
// whisper-cli's peak on the same model and audio for comparison.
//   whisper_memory            prints one line per stage: resident MB, its anonymous and
//                             file-backed parts, and the mappings that grew most; then the
//                             process's peak during a final pass and whisper-cli's peaks
//   whisper_memory road       a dictation's road through the speech engine with "base" as the
//                             active and the live model (no tiny file): the preload, the live
//                             preview's passes over the growing recording, the final pass and
//                             the release of the live slot's buffers when the preview ends
#include "core/app_state.h"
#include "engine/final_pass.h"
#include "engine/whisper.h"
#include "engine_fixtures.h"
#include "openblas_bundle/openblas_bundle.h"
#include "test_support.h"

#include <ggml-backend.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <span>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace parlivo;
using namespace std::chrono_literals;

struct Resident {
  double total = 0, anonymous = 0, files = 0;
  std::map<std::string, double> by_mapping;
};

Resident resident() {
  Resident r;
  std::ifstream smaps("/proc/self/smaps");
  std::string line, mapping;
  const std::regex head("^[0-9a-f]+-[0-9a-f]+ \\S+ \\S+ \\S+ \\S+\\s*(.*)$");
  std::smatch match;
  while (std::getline(smaps, line)) {
    if (std::regex_match(line, match, head)) {
      mapping = match[1].str().empty() ? "[anonymous]" : match[1].str();
      if (mapping.find("libopenblas") != std::string::npos) mapping = "libopenblas (runtime copy)";
    } else if (line.starts_with("Rss:")) {
      const double mb = std::stod(line.substr(4)) / 1024.0;
      r.total += mb;
      r.by_mapping[mapping] += mb;
      (mapping.starts_with("/") || mapping.starts_with("lib") ? r.files : r.anonymous) += mb;
    }
  }
  return r;
}

void report(const char* stage, const Resident& now, const Resident& before) {
  std::printf("%-34s %7.1f MB (anonymous %6.1f, files %6.1f)", stage, now.total, now.anonymous, now.files);
  std::vector<std::pair<double, std::string>> grown;
  for (const auto& [name, mb] : now.by_mapping) {
    const auto was = before.by_mapping.find(name);
    const double delta = mb - (was == before.by_mapping.end() ? 0.0 : was->second);
    if (delta >= 2.0) grown.emplace_back(delta, name);
  }
  std::ranges::sort(grown, std::greater{});
  for (size_t i = 0; i < std::min<size_t>(grown.size(), 4); ++i)
    std::printf("%s +%.1f %s", i ? "," : "  grew:", grown[i].first, fs::path(grown[i].second).filename().c_str());
  std::printf("\n");
}

// Resident memory stage after stage, each line with what grew since the stage before.
struct Stages {
  Resident before = resident(), now = before;
  Stages() { report("start", now, before); }
  void step(const char* stage) {
    before = now;
    now = resident();
    report(stage, now, before);
  }
};

// The process's resident peak since the last reset_peak (VmHWM).
double peak_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// Starts the peak afresh from the resident memory of now, so it tells what one stage reached.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void run(std::vector<std::string> argv, std::vector<std::string> env = {}) {
  test::Child child(std::move(argv), std::move(env));
  if (child.wait(600s) != 0) throw std::runtime_error("fixture command failed: " + child.stderr_text());
}

// The live preview's ticks over a recording of `samples`: a pass every 400 ms from 0.8 s on,
// each over the last 8 s, as the preview gives them to the live slot.
std::vector<std::span<const float>> preview_windows(std::span<const float> samples) {
  constexpr size_t first = 12'800, tick = 6'400, window = 128'000;
  std::vector<std::span<const float>> windows;
  for (size_t end = first; end <= samples.size(); end += tick)
    windows.push_back(samples.first(end).last(std::min(end, window)));
  return windows;
}

int road(const fs::path& models, std::span<const float> samples) {
  AppConfig config;
  config.language = "pt";
  SpeechEngine engine = make_speech_engine(config, models);
  Stages stages;
  auto step = [&](const char* stage) { stages.step(stage); };
  auto ms_since = [](std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  };
  if (auto loaded = engine::ensure_whisper_loaded(*engine.whisper_contexts, *engine.model_slot, models / "ggml-base.bin");
      !loaded) {
    std::fprintf(stderr, "%s\n", loaded.error().c_str());
    return 1;
  }
  step("preload: weights and the final state");
  std::vector<double> live_ms;
  reset_peak();
  for (std::span<const float> window : preview_windows(samples)) {
    const auto start = std::chrono::steady_clock::now();
    if (auto text = engine::transcribe_whisper(engine, window, engine::Pass::Live); !text) {
      std::fprintf(stderr, "live pass: %s\n", text.error().c_str());
      return 1;
    }
    live_ms.push_back(ms_since(start));
  }
  const double preview_peak = peak_mb();
  step("after the preview's passes");
  reset_peak();
  const auto final_start = std::chrono::steady_clock::now();
  if (auto text = engine::transcribe_audio(engine, samples); !text) {
    std::fprintf(stderr, "final pass: %s\n", text.error().c_str());
    return 1;
  }
  const double final_ms = ms_since(final_start);
  const double final_peak = peak_mb();
  step("after the final pass");
  // Where a final pass's time goes besides the pass itself: a first pass fills a fresh state
  // (above), a later one runs on the kept state, and one that starts beside a live pass still
  // running from the last tick shares the cores with it.
  auto timed_final = [&] {
    const auto start = std::chrono::steady_clock::now();
    const bool done = engine::transcribe_audio(engine, samples).has_value();
    return done ? ms_since(start) : -1.0;
  };
  const double kept_ms = timed_final();
  std::thread tick([&] { (void)engine::transcribe_whisper(engine, preview_windows(samples).back(), engine::Pass::Live); });
  const double beside_live_ms = timed_final();
  tick.join();
  std::printf("final pass on the kept state %.1f ms, beside a live pass %.1f ms\n", kept_ms, beside_live_ms);

  // What the end of the preview does with the live slot.
  if (const auto generation = engine::used_whisper_state(*engine.live_model_slot))
    engine::renew_idle_whisper_state(*engine.live_model_slot, *generation);
  step("the preview's end released its buffers");
  const double dictation = stages.now.total;
  // What the idle release does with the final slot WHISPER_STATE_KEPT after the dictation.
  if (const auto generation = engine::used_whisper_state(*engine.model_slot))
    engine::renew_idle_whisper_state(*engine.model_slot, *generation);
  step("the final slot idled its buffers away");

  std::ranges::sort(live_ms);
  std::printf("live passes: %zu, median %.1f ms, slowest %.1f ms (the first, on a fresh state, included)\n", live_ms.size(),
              live_ms[live_ms.size() / 2], live_ms.back());
  std::printf("first final pass, on a fresh state, %.1f ms\n", final_ms);
  std::printf("peak during the preview %7.1f MB, during the final pass %7.1f MB\n", preview_peak, final_peak);
  std::printf("resident after the dictation %7.1f MB\n", dictation);
  return 0;
}

}  // namespace

int main(int argc, char** args) {
  test::TempDir dir;
  const fs::path model = dir / "ggml-base.bin", raw = dir / "raw.wav", wav = dir / "speech.wav", f32 = dir / "speech.f32";
  test::ScopedEnv local("LOCALAPPDATA", (dir / "local").string());
  test::make_whisper_model(model, std::string(" Olá mundo, isto é um teste."), "base");
  run({"espeak-ng", "-v", "pt-br", "-s", "130", "-w", raw.string(), "Hoje vamos testar o ditado com uma frase bem longa."});
  run({"sox", raw.string(), "-r", "16000", "-c", "1", "-b", "16", wav.string(), "pad", "0", "10", "trim", "0", "10"});
  run({"sox", wav.string(), "-e", "floating-point", "-b", "32", "-t", "raw", f32.string()});
  const std::string bytes = test::read_file(f32);
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  if (argc > 1 && std::string_view(args[1]) == "road") return road(model.parent_path(), samples);

  Stages stages;
  auto step = [&](const char* stage) { stages.step(stage); };
  if (!openblas_bundle::ensure_openblas()) return 1;
  step("OpenBLAS copy installed and loaded");
  ggml_backend_load_all();
  step("ggml back ends loaded");
  engine::WhisperContexts contexts;
  engine::WhisperSlot slot;
  if (auto loaded = engine::ensure_whisper_loaded(contexts, slot, model); !loaded) {
    std::fprintf(stderr, "%s\n", loaded.error().c_str());
    return 1;
  }
  step("weights and one state");
  // With the Portuguese prompt, as a dictation's final pass has it.
  const auto choice = engine::choose_decoding({.language = "pt", .processors = 4, .limited_device = true});
  // Each pass's time beside its memory: the state a pass starts on (fresh, or kept filled)
  // weighs more in a short pass like this one.
  std::vector<std::pair<const char*, double>> pass_ms;
  auto timed_pass = [&](const char* what) {
    const auto start = std::chrono::steady_clock::now();
    const bool done = engine::run_whisper_pass(*slot.model, samples, choice).has_value();
    pass_ms.emplace_back(what, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    return done;
  };
  reset_peak();
  if (!timed_pass("first pass, fresh state")) return 1;
  const double pass_peak = peak_mb();
  step("after a final pass of 10 s");
  // The second pass runs on the state the first one filled, as the final slot keeps it.
  reset_peak();
  if (!timed_pass("second pass, kept state")) return 1;
  const double kept_peak = peak_mb();
  step("after a second pass");
  const auto renewing = std::chrono::steady_clock::now();
  engine::renew_whisper_state(*slot.model);
  const double renew_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - renewing).count();
  step("state renewed");
  std::printf("state renewal took %.1f ms\n", renew_ms);
  if (!timed_pass("third pass, renewed state")) return 1;
  step("pass on the renewed state");
  for (const auto& [what, ms] : pass_ms) std::printf("%-34s %7.1f ms\n", what, ms);

  std::printf("peak during the first pass (whole process) %7.1f MB\n", pass_peak);
  std::printf("peak during a pass on the kept state     %7.1f MB\n", kept_peak);

  // whisper-cli's peak for its whole process on the same model and audio, without a prompt and
  // with the final pass's.
  const std::string script =
      "import resource, subprocess, sys\n"
      "subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)\n"
      "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n";
  for (const bool prompted : {false, true}) {
    std::vector<std::string> argv = {"python3", "-c", script, "whisper-cli", "-m", model.string(), "-f", wav.string(),
                                     "-t", "4", "-l", "pt", "-bs", "1", "-bo", "1", "-nf", "-nt", "-sns", "-nfa"};
    if (prompted) argv.insert(argv.end(), {"--prompt", *choice.initial_prompt});
    test::Child cli(std::move(argv), {"OPENBLAS_NUM_THREADS=4"});
    const char* label = prompted ? "whisper-cli peak, with the prompt" : "whisper-cli peak (whole process)";
    if (cli.wait(600s) == 0) std::printf("%-34s %7.1f MB\n", label, std::stod(cli.stdout_text()) / 1024.0);
    else std::printf("whisper-cli: %s\n", cli.stderr_text().c_str());
  }
  return 0;
}
