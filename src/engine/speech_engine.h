#pragma once
// What speech recognition is handed by its caller: the models folder, the recognition language
// and detection flag, the preferred model, and the two Whisper slots (final and live passes).

#include "base/shared_cell.h"
#include "engine/whisper.h"

#include <filesystem>
#include <memory>
#include <string>

namespace parlivo::engine {

// A copy shares the cells and copies the path.
struct SpeechEngine {
  std::filesystem::path models_dir;
  std::shared_ptr<Guarded<std::string>> language = std::make_shared<Guarded<std::string>>();
  std::shared_ptr<Guarded<bool>> auto_detect = std::make_shared<Guarded<bool>>(false);
  std::shared_ptr<Guarded<std::string>> preferred_model = std::make_shared<Guarded<std::string>>();
  std::shared_ptr<WhisperSlot> model_slot = std::make_shared<WhisperSlot>();
  std::shared_ptr<WhisperSlot> live_model_slot = std::make_shared<WhisperSlot>();
};

}  // namespace parlivo::engine
