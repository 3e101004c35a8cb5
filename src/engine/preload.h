#pragma once

namespace parlivo {
struct SpeechEngine;
}

namespace parlivo::engine {

// Loads the active model ahead of the first dictation, on a blocking worker.
void start_preload(const SpeechEngine& engine);

}  // namespace parlivo::engine
