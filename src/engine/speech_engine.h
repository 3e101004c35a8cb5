#pragma once
// What speech recognition is handed by its caller: the models folder, the recognition language
// and detection flag, the preferred model, the two Whisper slots (final and live passes) and
// their shared contexts, the Parakeet slot and the model caches.

#include "base/shared_cell.h"
#include "engine/model_caches.h"
#include "engine/whisper_slot.h"

#include <filesystem>
#include <memory>
#include <string>

namespace parlivo::engine {

namespace parakeet {
struct ModelSlot;  // engine/parakeet/parakeet_model.h
std::shared_ptr<ModelSlot> make_model_slot();
}  // namespace parakeet

// A copy shares the cells and copies the path.
struct SpeechEngine {
  std::filesystem::path models_dir;  // the models folder
  std::shared_ptr<Guarded<std::string>> language = std::make_shared<Guarded<std::string>>();
  std::shared_ptr<Guarded<bool>> auto_detect = std::make_shared<Guarded<bool>>(false);
  std::shared_ptr<Guarded<std::string>> preferred_model = std::make_shared<Guarded<std::string>>();
  std::shared_ptr<WhisperSlot> model_slot = std::make_shared<WhisperSlot>();
  std::shared_ptr<WhisperSlot> live_model_slot = std::make_shared<WhisperSlot>();
  std::shared_ptr<WhisperContexts> whisper_contexts = std::make_shared<WhisperContexts>();
  std::shared_ptr<parakeet::ModelSlot> parakeet_slot = parakeet::make_model_slot();
  std::shared_ptr<ModelCaches> model_caches = std::make_shared<ModelCaches>();
};

}  // namespace parlivo::engine
