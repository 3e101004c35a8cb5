#pragma once
// The Parakeet side of the final pass, as the engine choice calls it.

#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace parlivo::engine {

namespace parakeet {
struct ModelSlot;
}

// Loads the package at `model_path` into the Parakeet slot (when it is not there yet) and
// transcribes the samples with it, holding the slot for the whole pass. The result is the
// trimmed text or the user's error text.
// Threads: runs on a worker; blocks for the load when needed and the whole pass.
std::expected<std::string, std::string> run_parakeet_final_pass(parakeet::ModelSlot& slot,
                                                                const std::filesystem::path& model_path,
                                                                std::span<const float> samples);

// Drops the loaded Parakeet package, so only one model family stays resident.
void unload_parakeet_slot(parakeet::ModelSlot& slot);

}  // namespace parlivo::engine
