/*
 * Times the audio worker's start and stop from the command line, with no window. It warms the
 * worker up once, then runs rounds of start, wait and stop, each measured on the steady clock.
 * Results go line by line to stdout and, if it could be opened, to a text file in the temporary
 * folder. A failed start ends the whole process with status 101, while a failed stop counts as an
 * empty recording and the rounds go on.
 */
#include "app/selfbench.h"

#include "audio/audio_worker.h"
#include "audio/duration_text.h"
#include "base/log.h"
#include "base/text_util.h"

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <format>
#include <fstream>
#include <limits>
#include <optional>
#include <thread>

namespace parlivo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Decimal digits only, one optional leading "+", within the type's width.
template <class Unsigned>
std::optional<Unsigned> parse_unsigned(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  const auto value = parse_decimal(text);
  // The range is tested before the narrowing cast, so 4294967296 given for a 32-bit option yields
  // nullopt instead of wrapping to 0.
  if (!value || *value > std::numeric_limits<Unsigned>::max()) return std::nullopt;
  return static_cast<Unsigned>(*value);
}

// Reads the argument after the first occurrence of `name`. A missing name, a name that stands last
// and a value that does not parse all give `fallback`, so "--rounds abc" runs the default 5
// rounds, while "--rounds 0" is accepted and runs none.
template <class Unsigned>
Unsigned option_value(const std::vector<std::string>& args, std::string_view name, Unsigned fallback) {
  const auto found = std::ranges::find(args, name);
  if (found == args.end() || found + 1 == args.end()) return fallback;
  return parse_unsigned<Unsigned>(*(found + 1)).value_or(fallback);
}

void report_line(std::ofstream* report, const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  // `report` is null when the file could not be opened, and the stream tests false after a failed
  // write; in both cases the console output goes on alone.
  if (report && *report) {
    *report << line << '\n';
    report->flush();
  }
}

// The temporary folder even when it does not exist, so the report line can still name it.
std::filesystem::path temporary_folder() {
  std::error_code error;
  std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  if (!error) return folder;
  const char* variable = std::getenv("TMPDIR");
  return variable && *variable ? variable : "/tmp";
}

std::string since(Clock::time_point t0) { return audio::format_duration(Clock::now() - t0); }

}  // namespace

int run_audio_selfbench(const std::vector<std::string>& args) {
  log::init_console(spdlog::level::info);
  const auto rounds = option_value<uint32_t>(args, "--rounds", 5);
  const auto capture_ms = option_value<uint64_t>(args, "--capture-ms", 200);

  const std::filesystem::path report_path = temporary_folder() / "parlivo-audio-selfbench.txt";
  std::ofstream report_file(report_path, std::ios::binary | std::ios::trunc);
  std::ofstream* report = report_file.is_open() ? &report_file : nullptr;

  audio::AudioService service = audio::spawn_audio_service();
  const auto t0 = Clock::now();
  audio::send_warm_up(service.audio_commands);
  report_line(report, std::format("SELF-BENCH: warm_up despachado em {}", since(t0)));
  // A fixed wait of 1.2 s, so the time in the next report line includes it.
  std::this_thread::sleep_for(1s + 200'000'000ns);
  report_line(report, std::format("SELF-BENCH: warm-up concluído em {}", since(t0)));

  for (uint32_t round = 0; round < rounds; ++round) {
    const auto r0 = Clock::now();
    if (auto started = audio::start_capture(service.audio_commands); !started) {
      std::fprintf(stderr, "iniciar gravação no self-bench: %s\n", started.error().c_str());
      log::exit_process(101);
    }
    // Turned into text before the sleep, so the capture time stays out of the start figure;
    // `total` below does include it.
    const std::string ready = since(r0);
    std::this_thread::sleep_for(std::chrono::milliseconds(capture_ms));
    const auto s0 = Clock::now();
    const std::vector<float> samples = audio::stop_capture(service.audio_commands).value_or(std::vector<float>{});
    const std::string stop = since(s0);
    const std::string total = since(r0);
    // At 16000 samples per second, 3200 samples make 200 ms.
    const float audio_ms = static_cast<float>(samples.size()) / 16000.0f * 1000.0f;
    report_line(report, std::format("SELF-BENCH round {}: start→ready={} stop→samples={} cycle_total={} samples={} ({:.1f} ms de áudio @16 kHz mono)",
                                    round, ready, stop, total, samples.size(), audio_ms));
  }
  report_line(report, std::format("SELF-BENCH: concluído com {} rodadas", rounds));
  report_line(report, std::format("SELF-BENCH: relatório em {}", report_path.string()));
  return 0;  // dropping the service ends the worker, which releases the microphone
}

}  // namespace parlivo
