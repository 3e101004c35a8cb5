#pragma once
// The Whisper model slots a speech engine holds: a loaded model, the slot that guards it for a
// pass, and the contexts the slots share by file. Loading and passes are whisper.h's.
//
// Threads: each record names what guards it.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

struct whisper_context;
struct whisper_state;

namespace parlivo::engine {

// One model made from a file. Two slots holding the same file share the context (the weights
// are in memory once); each has its own decoding state, so their passes can run at once.
struct LoadedWhisper {
  std::filesystem::path model_path;
  std::shared_ptr<whisper_context> context;
  std::shared_ptr<whisper_state> state;
  bool state_used = false;  // a pass has filled the state's buffers
};

// A mutex-held optional model; the lock is held for a whole pass, load included.
struct WhisperSlot {
  std::mutex mutex;
  std::optional<LoadedWhisper> model;  // guarded by mutex
  // Counts passes and state renewals, so a renewal planned while the slot idled can tell that
  // the slot was used since. Guarded by mutex.
  uint64_t generation = 0;
};

// Whether a pass or a load holds the slot now; a glimpse for the log, stale once it returns.
// Threads: any; never waits.
inline bool whisper_slot_busy(WhisperSlot& slot) {
  std::unique_lock lock(slot.mutex, std::try_to_lock);
  return !lock.owns_lock();
}

// One whisper.cpp context per file, shared by the slots that hold it.
struct SharedContext {
  std::weak_ptr<whisper_context> context;
  bool on_vulkan = false;
};

// The contexts of an engine's slots by file, so a second slot on the same file shares the
// weights, and the device of the latest load. The speech engine holds one; tests make their own.
struct WhisperContexts {
  std::mutex mutex;  // held through a load, so two slots asking for one file at once load it once
  std::map<std::filesystem::path, SharedContext> by_file;  // guarded by mutex
  // True when the latest load runs on a Vulkan device, false when it runs on the processor
  // (ggml's CPU back end with OpenBLAS). False before the first load.
  std::atomic<bool> on_vulkan{false};
};

}  // namespace parlivo::engine
