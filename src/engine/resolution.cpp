/*
 * Turns the engine's settings and the contents of the models folder into the path of the model to
 * load. The final pass tries the preferred model, then the recommended one, then a fallback order
 * for the language; the live pass tries its own list before falling back to that search. Scan
 * results are shared through the caches: `scan_walk` admits one walk at a time, and `scan` holds
 * the last list with its folder and time.
 */
#include "engine/resolution.h"

#include "base/log.h"
#include "engine/active_downloads.h"
#include "engine/discovery.h"
#include "engine/recommendation.h"
#include "engine/speech_engine.h"

#include <glib.h>

#include <algorithm>
#include <mutex>
#include <span>
#include <thread>

namespace parlivo::engine {
namespace fs = std::filesystem;

namespace {

std::vector<std::string> to_strings(std::span<const std::string_view> names) { return {names.begin(), names.end()}; }

}  // namespace

std::optional<ModelCatalogEntry> find_catalog_entry(std::string_view model_id) {
  if (model_id.empty()) return std::nullopt;
  for (auto& entry : model_catalog())
    if (entry.model_id == model_id) return std::move(entry);
  return std::nullopt;
}

std::vector<std::string> catalog_entries_for_language(std::string_view language) {
  if (normalize_language(language) == LanguageGroup::English) return to_strings(ENGLISH_MODEL_ORDER);
  return to_strings(GENERAL_MODEL_ORDER);
}

std::string current_language(const Guarded<std::string>& language) { return language.get(); }

bool auto_detect_enabled(const Guarded<bool>& auto_detect) { return auto_detect.get(); }

std::string engine_language(const Guarded<std::string>& language, const Guarded<bool>& auto_detect) {
  std::string current = current_language(language);
  // A stored language of "multi" means detection even with the flag off.
  if (auto_detect_enabled(auto_detect) || current == MULTILINGUAL) return std::string(MULTILINGUAL);
  return current;
}

namespace {

std::optional<std::vector<std::string>> fresh_scan_result(ModelCaches& caches, const fs::path& models_folder) {
  auto cache = caches.scan.lock();
  // The cache holds one folder's list, so asking for another folder is a miss however recent the
  // list is.
  if (*cache && (*cache)->models_folder == models_folder && cache_entry_fresh((*cache)->taken, Clock::now(), SCAN_CACHE_LIFETIME))
    return (*cache)->filenames;
  return std::nullopt;
}

// Call with `scan_walk` held. The time is taken after the walk, so a slow walk does not use up the
// list's lifetime.
std::vector<std::string> walk_and_cache(ModelCaches& caches, const fs::path& models_folder) {
  std::vector<std::string> found;
  for (auto& model : scan_local_models(caches, models_folder, {}).discovered_models)
    found.push_back(std::move(model.filename));
  caches.scan.set(ScanCacheValue{found, Clock::now(), models_folder});
  return found;
}

// A caller that waited for another walk reuses its result.
std::vector<std::string> scan_and_cache(ModelCaches& caches, const fs::path& models_folder) {
  std::scoped_lock lock(caches.scan_walk);
  if (auto result = fresh_scan_result(caches, models_folder)) return *result;
  return walk_and_cache(caches, models_folder);
}

void refresh_scan_in_background(const std::shared_ptr<ModelCaches>& caches, const fs::path& models_folder) {
  // Only the caller that turns the flag from false to true starts a worker. If three calls come
  // while another walk holds `scan_walk`, the first queues a worker and the other two return.
  if (caches->refresh_queued.exchange(true)) return;
  // The thread is detached, so it holds its own share of the caches and a copy of the path.
  std::thread([caches, models_folder] {
    std::scoped_lock lock(caches->scan_walk);
    caches->refresh_queued = false;  // a request from now on gets a walk of its own
    // The walk this worker waited for may have just stored a fresh list, which makes a second one
    // needless.
    if (!fresh_scan_result(*caches, models_folder)) walk_and_cache(*caches, models_folder);
  }).detach();
}

}  // namespace

std::vector<std::string> cached_model_scan(const std::shared_ptr<ModelCaches>& caches, const fs::path& models_folder) {
  if (auto result = fresh_scan_result(*caches, models_folder)) return *result;
  // The main loop's thread never walks the disk or copies a model: it answers with the last
  // result (nothing before the first scan ends) while a worker brings the cache up to date.
  // The last result is taken before the worker starts, as its walk begins by dropping it.
  if (g_main_context_is_owner(g_main_context_default())) {
    std::vector<std::string> last;
    // A list past its lifetime still serves here, but never one of another folder.
    if (auto cache = caches->scan.lock(); *cache && (*cache)->models_folder == models_folder) last = (*cache)->filenames;
    refresh_scan_in_background(caches, models_folder);
    return last;
  }
  return scan_and_cache(*caches, models_folder);
}

namespace {

// The preferred model when the language allows it.
std::optional<ModelCatalogEntry> allowed_preference(const SpeechEngine& engine, const std::string& language) {
  // An empty or unknown id, or a model that does not serve the language, gives none, and the
  // search goes on without a preference.
  auto preferred = find_catalog_entry(engine.preferred_model->get());
  if (preferred && serves_language(*preferred, language)) return preferred;
  return std::nullopt;
}

// The installed-model fallback order, with the configured language's own names after a detected one's.
std::vector<std::string> fallback_names(const SpeechEngine& engine, const std::string& language) {
  std::vector<std::string> names = catalog_entries_for_language(language);
  if (language == MULTILINGUAL) {
    // Names already listed keep their earlier place. For example, the general order followed by
    // the English one gains only `ggml-small.en.bin`, `ggml-base.en.bin` and `parakeet-ctc-0.6b`,
    // eight names in all.
    for (auto& name : catalog_entries_for_language(current_language(*engine.language)))
      if (std::ranges::find(names, name) == names.end()) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace

std::expected<fs::path, std::string> resolve_active_model(const SpeechEngine& engine) {
  // Called for its effect on the folder and cache, as a walk may copy models in; the list itself
  // is dropped because each candidate below is checked by its path.
  cached_model_scan(engine.model_caches, engine.models_dir);
  const std::string language = engine_language(*engine.language, *engine.auto_detect);

  if (auto preferred = allowed_preference(engine, language)) {
    fs::path path = engine.models_dir / preferred->filename;
    if (model_present(path)) return path;
    log::engine().info("Modelo escolhido {} ainda não está instalado; usando o disponível.", preferred->filename);
  }

  // Tried ahead of the fallback order because it depends on the device: on a limited one
  // `whisper-small` comes before an installed large model that the general order lists first.
  const ModelCatalogEntry recommended = recommend_model(*engine.model_caches, engine.models_dir, language);
  if (fs::path path = engine.models_dir / recommended.filename; model_present(path)) return path;

  for (const auto& name : fallback_names(engine, language)) {
    if (fs::path path = engine.models_dir / name; model_present(path)) {
      log::engine().info("Usando {} instalado (recomendado: {})", name, recommended.filename);
      return path;
    }
  }
  return std::unexpected("Modelo de voz não encontrado. Baixe-o em Ajustes.");
}

std::optional<std::pair<fs::path, PackageFault>> unusable_package(const SpeechEngine& engine) {
  const std::string language = engine_language(*engine.language, *engine.auto_detect);
  std::vector<std::string> names = fallback_names(engine, language);
  // The preference goes first, as in the resolution; its name may then appear twice, which only
  // repeats a check that passed.
  if (auto preferred = allowed_preference(engine, language)) names.insert(names.begin(), preferred->filename);
  for (const auto& name : names) {
    const fs::path path = engine.models_dir / name;
    std::error_code error;
    // With the error argument, a folder that cannot be examined counts as absent instead of
    // throwing.
    if (!is_parakeet_package_id(name) || !fs::is_directory(path, error)) continue;
    // A package still arriving lacks files and would be reported as damaged.
    if (download_in_progress(*engine.model_caches, name)) continue;
    if (auto checked = check_parakeet_package(path); !checked) return std::pair{path, std::move(checked.error())};
  }
  return std::nullopt;
}

std::expected<fs::path, std::string> resolve_live_model(const SpeechEngine& engine) {
  // Goes by presence alone; language and preference count only once none of these files is there.
  for (std::string_view name : LIVE_MODEL_ORDER)
    if (fs::path path = engine.models_dir / name; model_present(path)) return path;
  return resolve_active_model(engine);
}

}  // namespace parlivo::engine
