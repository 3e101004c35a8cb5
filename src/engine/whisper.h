#pragma once
// Whisper model slots shared by the final pass, the preload and the live preview.

#include <mutex>

namespace parlivo::engine {

// Holds one loaded Whisper model; its lock is held for a whole pass.
struct WhisperSlot {
  std::mutex mutex;
};

}  // namespace parlivo::engine
