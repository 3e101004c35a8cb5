// The model scan of a large home folder without any model, and a hard-link adoption of a
// multi-gigabyte file.

#include "engine/discovery.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {
namespace fs = std::filesystem;

// Times two calls of the engine's model discovery against throwaway trees: a scan that has to find
// nothing, and the adoption of one large file. Each benchmark builds its own folder through
// mkdtemp, which replaces the XXXXXX in place, and removes it after its timed loop.
fs::path make_temp_folder() {
  std::string pattern = (fs::temp_directory_path() / "parlivo-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) std::abort();
  return pattern;
}

void touch(const fs::path& path) { std::ofstream(path).put('x'); }

// 20,000 small files: in the home folder's Downloads and models trees, spread over five levels
// (depths 0 to 4), thirteen files and five subfolders per folder.
int fill_tree(const fs::path& folder, int depth, int& remaining) {
  fs::create_directories(folder);
  int made = 0;
  for (int i = 0; i < 13 && remaining > 0; ++i, --remaining, ++made)
    touch(folder / ("file-" + std::to_string(i) + (i % 2 ? ".bin" : ".txt")));
  if (depth < 4)
    for (int i = 0; i < 5 && remaining > 0; ++i) made += fill_tree(folder / ("dir" + std::to_string(i)), depth + 1, remaining);
  return made;
}

void BM_ScanHomeWithoutModels(benchmark::State& state) {
  const fs::path root = make_temp_folder();
  const fs::path home = root / "home";
  setenv("HOME", home.c_str(), 1);
  setenv("PARLIVO_DATA_DIR", (root / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home / ".local" / "share").c_str(), 1);
  // Inherited values would otherwise still name folders outside the temporary tree.
  for (const char* name : {"XDG_CACHE_HOME", "LOCALAPPDATA", "HF_HOME", "HF_HUB_CACHE"}) unsetenv(name);
  int remaining = 10'000;
  int files = fill_tree(home / "Downloads", 0, remaining);
  // The first tree used the budget up; without the reset the second would be one empty folder.
  remaining = 10'000;
  files += fill_tree(home / "models", 0, remaining);

  const fs::path models = root / "data" / "models";
  fs::create_directories(models);
  parlivo::engine::ModelCaches caches;
  // The timed scans get the same `caches` object, so they measure repeat scans.
  parlivo::engine::scan_local_models(caches, models, {});  // warm the file-system cache
  for (auto _ : state) {
    auto report = parlivo::engine::scan_local_models(caches, models, {});
    benchmark::DoNotOptimize(report);
    if (report.total_found != 0) state.SkipWithError("found a model in a tree without any");
  }
  state.counters["files"] = files;
  fs::remove_all(root);
}
BENCHMARK(BM_ScanHomeWithoutModels)->Unit(benchmark::kMillisecond);

void BM_HardLinkAdoptionOf2GB(benchmark::State& state) {
  const fs::path root = make_temp_folder();
  // Source and target share one root because a hard link cannot cross file systems.
  const fs::path source = root / "ggml-large-v3-turbo.bin";
  const fs::path target = root / "models" / "ggml-large-v3-turbo.bin";
  std::ofstream(source).write("lmgg", 4);
  // The 64-bit operand matters: 2 << 30 is 2,147,483,648, one more than a 32-bit int holds.
  fs::resize_file(source, uint64_t{2} << 30);  // sparse
  fs::create_directories(target.parent_path());
  for (auto _ : state) {
    if (auto adopted = parlivo::engine::adopt_model_file(source, target); !adopted) state.SkipWithError(adopted.error().c_str());
    // Frees the target name for the next iteration, outside the measured time.
    state.PauseTiming();
    fs::remove(target);
    state.ResumeTiming();
  }
  fs::remove_all(root);
}
BENCHMARK(BM_HardLinkAdoptionOf2GB)->Unit(benchmark::kMicrosecond);

}  // namespace
