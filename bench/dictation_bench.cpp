// The dictation road timed on the real program: a private X server, sound server and session
// bus, the designed Parakeet CTC package as the active model, a focused text entry, F8 pressed
// and released through XTest while speech plays into the "microphone". With
// PARLIVO_BENCH_MODEL=whisper-base the active model is instead a synthetic Whisper file of the
// real "base" dimensions, alone in the models folder, so the live preview runs on it as well.
// PARLIVO_BENCH_LOG names a file that receives the program's log.
//   key release -> text in the entry, less the engine pass (with its split from the program's
//   debug lines, and the passes that began beside a live pass told apart); key press -> capsule
//   mapped ("recording"); CPU over 60 idle seconds; resident memory idle and after each of ten
//   dictations (PARLIVO_BENCH_DICTATIONS sets the count); and, in this process, the live
//   preview's snapshot and window cost as a recording grows to 60 s.
// Arguments are ignored (scripts/bench passes Google Benchmark's).
#include "audio/audio_worker.h"
#include "base/log.h"
#include "core/dictation_services.h"
#include "core/live_preview.h"
#include "desktop_fixture.h"
#include "engine_fixtures.h"
#include "road_fixture.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <format>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace parlivo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::ranges::sort(values);
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// "35.5ms", "812µs", "1.2s" as milliseconds.
double duration_ms(const std::string& text) {
  const double value = std::stod(text);
  if (text.ends_with("µs")) return value / 1000;
  if (text.ends_with("ns")) return value / 1e6;
  if (text.ends_with("ms")) return value;
  return value * 1000;
}

std::vector<std::vector<double>> logged_durations(const std::string& log, const std::regex& line) {
  std::vector<std::vector<double>> found;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
    std::vector<double> row;
    for (size_t i = 1; i < it->size(); ++i) row.push_back(duration_ms((*it)[i].str()));
    found.push_back(row);
  }
  return found;
}

struct ProcessUse {
  double cpu_seconds = 0;
  long rss_kib = 0;
};

ProcessUse process_use(int pid) {
  ProcessUse use;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string content((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream fields(content.substr(content.rfind(')') + 2));
  std::string field;
  unsigned long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoul(field);
    if (i == 15) stime = std::stoul(field);
  }
  use.cpu_seconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) use.rss_kib = std::stol(line.substr(6));
  return use;
}

size_t count_of(const std::string& text, const std::string& line) {
  size_t n = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

// The active model named by PARLIVO_BENCH_MODEL ("whisper-base", else the CTC package) in the
// data folder, with a finished onboarding that dictates with F8; either model always says
// "Olá mundo". Returns the model's description, none when the folder could not be made.
std::optional<std::string> write_data_folder(const std::filesystem::path& data) {
  const char* chosen = std::getenv("PARLIVO_BENCH_MODEL");
  if (!chosen || std::string_view(chosen) != "whisper-base") {
    if (!test::write_ctc_data_folder(data)) return std::nullopt;
    return "Parakeet CTC designed package";
  }
  std::filesystem::create_directories(data / "models");
  test::make_whisper_model(data / "models" / "ggml-base.bin", std::string(" Olá mundo"), "base");
  AppConfig config;
  config.onboarding_complete = true;
  config.shortcut = "F8";
  config.preferred_model_id = "whisper-base";
  test::write_file(data / "config.json", format_app_config(config));
  return "synthetic Whisper base file, also the live preview's";
}

int road() {
  test::VirtualDisplay display;
  test::PulseServer microphone;
  test::TempDir data;
  const auto model = write_data_folder(data.path());
  if (!model) return 1;
  const auto speech = data / "speech.wav";
  test::make_speech_wav(speech, "olá mundo, isto é um teste de ditado");

  test::Child program({PARLIVO_BINARY}, {"PARLIVO_DATA_DIR=" + data.path().string(), "HOME=" + data.path().string(),
                                         "NO_AT_BRIDGE=1", "SPDLOG_LEVEL=info,parlivo_lib=debug"});
  auto logged = [&](const std::string& line, size_t times) {
    return test::wait_until([&] { return count_of(program.stderr_text(), line) >= times; }, 60s);
  };
  if (!logged("Escuta do atalho de ditado ativa.", 1) || !logged("Parlivo configurado", 1)) {
    std::fprintf(stderr, "the program did not start:\n%s", program.stderr_text().c_str());
    return 1;
  }
  test::PasteTarget target;
  std::this_thread::sleep_for(10s);  // start-up work (preload, first status) settles
  const ProcessUse at_start = process_use(program.pid());

  Display* x = XOpenDisplay(nullptr);
  XSelectInput(x, DefaultRootWindow(x), SubstructureNotifyMask);
  const KeyCode f8 = XKeysymToKeycode(x, XK_F8);
  std::vector<double> press_to_recording, release_to_text;
  std::string expected;
  // PARLIVO_BENCH_DICTATIONS sets another count, to follow the memory over a longer session.
  const int dictations = [] {
    const char* set = std::getenv("PARLIVO_BENCH_DICTATIONS");
    const int count = set ? std::atoi(set) : 0;
    return count > 0 ? count : 10;
  }();
  std::vector<long> rss_after;  // KiB after each dictation
  for (int n = 1; n <= dictations; ++n) {
    while (XPending(x)) {
      XEvent drop;
      XNextEvent(x, &drop);
    }
    const auto pressed = Clock::now();
    XTestFakeKeyEvent(x, f8, True, CurrentTime);
    XFlush(x);
    // The capsule window is mapped by the "recording" notice (it was hidden by the last reset).
    for (bool mapped = false; !mapped;) {
      XEvent event;
      XNextEvent(x, &event);
      mapped = event.type == MapNotify;
    }
    press_to_recording.push_back(ms(Clock::now() - pressed));
    if (!logged("captur", static_cast<size_t>(n))) return 1;
    microphone.play(speech);
    expected += "Olá mundo";
    const auto released = Clock::now();
    XTestFakeKeyEvent(x, f8, False, CurrentTime);
    XFlush(x);
    while (target.text() != expected) {
      test::pump_main_loop();
      if (Clock::now() - released > 30s) {
        std::fprintf(stderr, "no text after dictation %d:\n%s", n, program.stderr_text().c_str());
        return 1;
      }
      std::this_thread::sleep_for(200us);
    }
    release_to_text.push_back(ms(Clock::now() - released));
    std::this_thread::sleep_for(6s);  // the success notice's reset hides the capsule
    rss_after.push_back(process_use(program.pid()).rss_kib);
  }
  XCloseDisplay(x);
  std::this_thread::sleep_for(5s);
  const ProcessUse idle_from = process_use(program.pid());
  std::this_thread::sleep_for(60s);
  const ProcessUse idle_to = process_use(program.pid());

  const std::string log = program.stderr_text();
  if (const char* keep = std::getenv("PARLIVO_BENCH_LOG")) test::write_file(keep, log);
  const auto stops = logged_durations(log, std::regex(R"(parar ditado: gravação recebida em (\S+))"));
  // Each pass, and whether it began while the live preview's last pass still ran.
  const std::regex pass_line(
      R"(transcrição: passe final (\S+)( \(junto de uma parcial[^)]*\))?, pós-processamento (\S+), entrega (\S+))");
  std::vector<double> stop_ms, engine_ms, post_ms, delivery_ms, without_engine, alone_ms, beside_ms;
  size_t i = 0;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), pass_line);
       it != std::sregex_iterator() && i < release_to_text.size(); ++it, ++i) {
    const double pass = duration_ms((*it)[1].str());
    engine_ms.push_back(pass);
    ((*it)[2].matched ? beside_ms : alone_ms).push_back(pass);
    post_ms.push_back(duration_ms((*it)[3].str()));
    delivery_ms.push_back(duration_ms((*it)[4].str()));
    without_engine.push_back(release_to_text[i] - pass);
  }
  for (const auto& stop : stops) stop_ms.push_back(stop[0]);

  std::printf("dictations: %d (%s, push-to-talk F8)\n", dictations, model->c_str());
  std::printf("key release -> text in the entry: median %.1f ms\n", median(release_to_text));
  std::printf("  less the engine pass:           median %.1f ms\n", median(without_engine));
  std::printf("  split (medians): stop and resample %.2f ms, engine %.2f ms, post-processing %.3f ms, "
              "clipboard and keystroke %.2f ms\n",
              median(stop_ms), median(engine_ms), median(post_ms), median(delivery_ms));
  std::string each_pass;
  for (double pass : engine_ms) each_pass += std::format(" {:.0f}", pass);
  std::printf("  engine pass of each dictation (ms):%s\n", each_pass.c_str());
  std::printf("  engine pass alone: median %.0f ms over %zu; beside a live pass still running: median %.0f ms over %zu\n",
              median(alone_ms), alone_ms.size(), median(beside_ms), beside_ms.size());
  std::printf("key press -> capsule mapped (recording): median %.1f ms\n", median(press_to_recording));
  std::printf("idle CPU over 60 s: %.2f %% of one core\n", 100.0 * (idle_to.cpu_seconds - idle_from.cpu_seconds) / 60.0);
  std::printf("resident memory: idle %ld KiB, after the first dictation %ld KiB, after the last %ld KiB, after 60 idle "
              "seconds more %ld KiB\n",
              at_start.rss_kib, rss_after.front(), rss_after.back(), idle_to.rss_kib);
  std::string each_rss;
  for (long kib : rss_after) each_rss += std::format(" {:.0f}", static_cast<double>(kib) / 1024);
  std::printf("  after each dictation (MiB):%s\n", each_rss.c_str());
  return 0;
}

// The live preview's per-tick work on a growing recording at 48 kHz: the tail snapshot and the
// window step, against what a whole-recording snapshot would cost.
class HeldStream final : public audio::InputStream {
 public:
  std::expected<void, std::string> play() override { return {}; }
  bool failed() const override { return false; }
};

class FillableBackend final : public audio::CaptureBackend {
 public:
  std::expected<audio::OpenStream, std::string> open_capture_stream(const audio::CaptureContext& context) override {
    context_ = context;
    return audio::OpenStream{std::make_unique<HeldStream>(), "bench", 48000};
  }
  std::optional<std::string> default_input_device_name() override { return "bench"; }
  audio::CaptureContext context_;
};

void live_ticks() {
  auto backend = std::make_shared<FillableBackend>();
  audio::AudioService service = audio::spawn_audio_service(backend);
  if (!audio::start_capture(service.audio_commands)) return;
  DictationServices services = desktop_dictation_services();
  services.live_pass = [](const engine::SpeechEngine&, std::span<const float>) -> std::optional<TextResult> {
    return TextResult(std::string("x"));
  };
  const engine::SpeechEngine engine;
  std::printf("live preview tick at 48 kHz (median of 20): recording length, tail snapshot + window step, "
              "whole snapshot\n");
  std::vector<float> second(48000);
  for (size_t i = 0; i < second.size(); ++i) second[i] = 0.1f * std::sin(static_cast<float>(i) * 0.05f);
  for (int seconds = 1; seconds <= 60; ++seconds) {
    {
      auto buffer = backend->context_.capture_buffer->lock();
      buffer->insert(buffer->end(), second.begin(), second.end());
    }
    if (seconds != 5 && seconds % 15 != 0) continue;
    std::vector<double> tail_ms, whole_ms;
    for (int round = 0; round < 20; ++round) {
      auto t0 = Clock::now();
      auto tail = audio::snapshot_tail(service.audio_commands, LIVE_WINDOW_SAMPLES);
      (void)transcribe_live_window(services, engine, *tail);
      tail_ms.push_back(ms(Clock::now() - t0));
      t0 = Clock::now();
      auto whole = audio::snapshot_capture(service.audio_commands);
      whole_ms.push_back(ms(Clock::now() - t0));
    }
    std::printf("  %2d s: %.3f ms, %.3f ms\n", seconds, median(tail_ms), median(whole_ms));
  }
  (void)audio::stop_capture(service.audio_commands);
}

}  // namespace
}  // namespace parlivo

int main() {
  parlivo::log::init_console(spdlog::level::err);
  parlivo::live_ticks();
  return parlivo::road();
}
