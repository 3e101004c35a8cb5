/*
 * Runs one whole transcription under the slot's mutex: it makes sure the requested package is
 * loaded, sends the samples to the decoder for that package's type and trims the text. Unloading
 * takes the same mutex, so it cannot pull a model away in the middle of a pass.
 */
#include "engine/parakeet/parakeet_pass.h"

#include "base/text_util.h"
#include "engine/parakeet/ctc.h"
#include "engine/parakeet/parakeet_model.h"
#include "engine/parakeet/tdt.h"

#include <vector>

namespace parlivo::engine {

std::expected<std::string, std::string> run_parakeet_final_pass(parakeet::ModelSlot& slot,
                                                                const std::filesystem::path& model_path,
                                                                std::span<const float> samples) {
  using namespace parakeet;
  // Held through loading and inference: a preload or another pass waits for this one.
  std::scoped_lock lock(slot.mutex);
  if (auto loaded = load_parakeet_model(slot, model_path); !loaded) return std::unexpected(loaded.error());
  // The transcribers consume a vector, while the caller's samples are a read-only view.
  std::vector<float> copy(samples.begin(), samples.end());
  // The model's type selects the decoder at compile time. slot.loaded is set here, because a
  // successful load guarantees it.
  auto text = std::visit(
      [&](auto& model) -> std::expected<std::string, ParakeetError> {
        if constexpr (std::is_same_v<std::decay_t<decltype(model)>, TdtModel>) return transcribe_tdt(model, std::move(copy));
        else return transcribe_ctc(model, std::move(copy));
      },
      slot.loaded->model);
  if (!text) return std::unexpected("Falha ao transcrever com o Parakeet: " + text.error().display());
  return std::string(trim_whitespace(*text));
}

void unload_parakeet_slot(parakeet::ModelSlot& slot) {
  // The inner unload_parakeet does not lock, since loading calls it with this non-recursive mutex
  // already held.
  std::scoped_lock lock(slot.mutex);
  parakeet::unload_parakeet(slot);
}

}  // namespace parlivo::engine
