// Download of a 512 MB model file from the local HTTPS host: throughput against `curl -o` of the
// same file in the same run, and the peak resident memory the download adds.

#include "download_world.h"
#include "engine/downloader.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t FILE_SIZE = 512ull * 1024 * 1024;
const std::string name = "ggml-large-v3-turbo.bin";

// Scans for the line that starts with the key and its colon. `std::stoull` skips the padding after
// the colon and stops at the unit, so a line "VmRSS:   1234 kB" gives 1234. A key that isn't
// listed gives 0.
std::uint64_t status_kib(const std::string& key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(key + ":")) return std::stoull(line.substr(key.size() + 1));
  }
  return 0;
}

// Starts a new peak-memory measurement from the current resident size.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void DownloadAgainstCurl(benchmark::State& state) {
  parlivo::test::DownloadWorld world;
  {
    // The enclosing block closes the stream, so the last buffered bytes are in the file before the
    // first download asks for it.
    std::ofstream served(world.host.file_path(world.catalogue_path(name)), std::ios::binary);
    // Written one MiB at a time, so the 512 MiB never sit in this process's memory. The block's
    // index, 0 to 511, is passed along with its size.
    for (std::uint64_t written = 0; written < FILE_SIZE; written += 1 << 20) {
      served << parlivo::test::random_bytes(1 << 20, static_cast<unsigned>(written >> 20));
    }
  }
  parlivo::test::TempDir curl_dir;
  double parlivo_seconds = 0, curl_seconds = 0;
  std::uint64_t peak_added_kib = 0;

  for (auto _ : state) {
    // Each round starts without the file the previous one left; in the first round there is
    // nothing to remove, which is no error.
    fs::remove(world.models() / name);
    reset_peak_rss();
    // Read after the reset and before the download, as the baseline that the peak is measured
    // from.
    const std::uint64_t rss_before = status_kib("VmRSS");
    const auto start = Clock::now();
    const auto result = parlivo::engine::download_model_file(world.pages, world.caches, world.models(), name);
    // Taken before the memory and size checks, so that neither counts as download time.
    const double elapsed = seconds_since(start);
    // Keeps the largest growth of any round. Curl is a process of its own, so its memory does not
    // show up in these figures.
    peak_added_kib = std::max(peak_added_kib, status_kib("VmHWM") - rss_before);
    if (!result || fs::file_size(*result) != FILE_SIZE) {
      state.SkipWithError("download failed");
      return;
    }
    state.SetIterationTime(elapsed);
    parlivo_seconds += elapsed;

    const auto curl_start = Clock::now();
    // Its clock also covers starting the process, and each round overwrites the same "out" file.
    parlivo::test::Child curl({"curl", "-sS", "--cacert", world.host.ca_file().string(), "-o",
                               (curl_dir / "out").string(), world.catalogue_url(name)});
    if (curl.wait(std::chrono::minutes(5)) != 0) {
      state.SkipWithError("curl failed: " + curl.stderr_text());
      return;
    }
    curl_seconds += seconds_since(curl_start);
  }
  // Total over all rounds, to match the summed seconds: three rounds give 1536 MiB.
  const double megabytes = static_cast<double>(FILE_SIZE) / (1024.0 * 1024.0) * static_cast<double>(state.iterations());
  state.counters["parlivo_MiB_per_s"] = megabytes / parlivo_seconds;
  state.counters["curl_MiB_per_s"] = megabytes / curl_seconds;
  // Both rates share the same size, so their ratio reduces to the times swapped; above 1 means
  // faster than curl.
  state.counters["ratio_to_curl"] = curl_seconds / parlivo_seconds;
  state.counters["peak_rss_added_MiB"] = static_cast<double>(peak_added_kib) / 1024.0;
  state.SetBytesProcessed(static_cast<std::int64_t>(FILE_SIZE) * state.iterations());
}
// Manual time counts only what `SetIterationTime` was given, which leaves out curl's run and the
// file removal.
BENCHMARK(DownloadAgainstCurl)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
