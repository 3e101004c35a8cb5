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
namespace {

std::mutex startup_scan_mutex;
std::shared_future<void> startup_scan;  // guarded by startup_scan_mutex

void wait_for_startup_scan() {
  std::shared_future<void> scan;
  {
    std::scoped_lock lock(startup_scan_mutex);
    scan = startup_scan;
  }
  if (scan.valid()) scan.wait();
}

}  // namespace

std::expected<void, std::string> preload_active_model(const SpeechEngine& engine) {
  auto path = resolve_active_model(engine);
  if (!path) return {};
  if (is_parakeet_package_path(*path)) {
    auto slot = parakeet::PARAKEET_SLOT.lock();
    return parakeet::load_parakeet_model(*slot, *path);
  }
  return ensure_whisper_loaded(*engine.model_slot, *path);
}

void preload_task(SpeechEngine engine) {
  if (auto loaded = preload_active_model(engine); !loaded) log::core().warn("Pré-carga do modelo: {}", loaded.error());
}

void start_preload(const SpeechEngine& engine) {
  std::thread([engine] {
    wait_for_startup_scan();
    preload_task(engine);
  }).detach();
}

void start_startup_scan(const std::filesystem::path& models_folder) {
  std::packaged_task<void()> scan([models_folder] { cached_model_scan(models_folder); });
  std::scoped_lock lock(startup_scan_mutex);
  startup_scan = scan.get_future().share();
  std::thread(std::move(scan)).detach();
}

}  // namespace parlivo::engine
