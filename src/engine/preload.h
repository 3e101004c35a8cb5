#pragma once
// Loading the active model ahead of the first dictation, so it starts transcribing at once.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace parlivo::engine {

struct SpeechEngine;
struct ModelCaches;

// Loads the model the next final pass will use into the slot that pass looks in: a Parakeet
// package into `parakeet_slot`, a Whisper file into `model_slot`. No installed
// model is no error.
// Threads: blocks for the whole load (seconds for a large model); never on the main thread.
std::expected<void, std::string> preload_active_model(const SpeechEngine& engine);

// The preload as a blocking task; a failure is logged as a warning.
void preload_task(SpeechEngine engine);

// Runs `preload_task` with a copy of the engine on a worker thread of its own, after the
// start-up scan of its caches when one was started. Returns at once.
void start_preload(const SpeechEngine& engine);

// The start-up model scan of the models folder walks folder trees and may copy models: it runs
// on a worker so the main thread goes on, and the preload waits for it so two scans never adopt
// at once.
void start_startup_scan(const std::shared_ptr<ModelCaches>& caches, const std::filesystem::path& models_folder);

}  // namespace parlivo::engine
