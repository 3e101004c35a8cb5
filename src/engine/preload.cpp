#include "engine/preload.h"

#include "base/log.h"
#include "engine/parakeet/parakeet_model.h"
#include "engine/resolution.h"
#include "engine/speech_engine.h"
#include "engine/whisper.h"

#include <future>
#include <mutex>
#include <thread>

namespace parlivo::engine {

std::expected<void, std::string> preload_active_model(const SpeechEngine& engine) {
  auto path = resolve_active_model(engine);
  if (!path) {
    // Nothing to load, but a package that is there and unusable is said, as a damaged file is.
    const auto unusable = unusable_package(engine);
    if (!unusable) return {};
    const auto& [folder, fault] = *unusable;
    log::engine().warn("Pacote Parakeet recusado ({}): {}", folder.string(), fault.cause);
    return std::unexpected(package_fault_text(fault));
  }
  if (is_parakeet_package_path(*path)) {
    std::scoped_lock lock(engine.parakeet_slot->mutex);
    return parakeet::load_parakeet_model(*engine.parakeet_slot, *path);
  }
  return ensure_whisper_loaded(*engine.whisper_contexts, *engine.model_slot, *path);
}

void preload_task(SpeechEngine engine) {
  if (auto loaded = preload_active_model(engine); !loaded) log::core().warn("Pré-carga do modelo: {}", loaded.error());
}

void start_preload(const SpeechEngine& engine) {
  std::thread([engine] {
    if (const std::shared_future<void> scan = engine.model_caches->startup_scan.get(); scan.valid()) scan.wait();
    preload_task(engine);
  }).detach();
}

void start_startup_scan(const std::shared_ptr<ModelCaches>& caches, const std::filesystem::path& models_folder) {
  // The caches keep the scan's future, which keeps this task: it holds them weakly, or neither goes.
  std::packaged_task<void()> scan([weak = std::weak_ptr<ModelCaches>(caches), models_folder] {
    if (const std::shared_ptr<ModelCaches> held = weak.lock()) cached_model_scan(held, models_folder);
  });
  caches->startup_scan.set(scan.get_future().share());
  std::thread(std::move(scan)).detach();
}

}  // namespace parlivo::engine
