#pragma once
// The model management's state of one run: the last model scan, the presence answers, the names
// being downloaded and the start-up scan. `run` makes one with the speech engine and every caller
// reaches it through the engine; tests make their own.

#include "base/shared_cell.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace parlivo::engine {

using Clock = std::chrono::steady_clock;

// The found file names of the last model scan of `models_folder`, with the instant they were taken.
struct ScanCacheValue {
  std::vector<std::string> filenames;
  Clock::time_point taken;
  std::filesystem::path models_folder;
};
using ScanCache = Guarded<std::optional<ScanCacheValue>>;

// Per model path (models folder and file name): the instant of the check and whether the file
// was installed.
using PresenceCache = Guarded<std::unordered_map<std::filesystem::path, std::pair<Clock::time_point, bool>>>;

// The names being downloaded right now (a Whisper file name or a Parakeet package id).
using ActiveDownloads = Guarded<std::unordered_set<std::string>>;

// Threads: every member may be used from any thread. A scan on a worker holds the record
// through a shared pointer, so the record outlives it.
struct ModelCaches {
  ScanCache scan;
  PresenceCache presence;
  ActiveDownloads downloads;
  // One walk at a time, so two adoptions never race.
  std::mutex scan_walk;
  // A walk on a worker was asked for and has not started yet.
  std::atomic<bool> refresh_queued{false};
  // The start-up scan, which the preload waits for.
  Guarded<std::shared_future<void>> startup_scan;
};

}  // namespace parlivo::engine
