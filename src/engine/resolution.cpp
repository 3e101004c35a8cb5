#include "engine/resolution.h"

#include "engine/speech_engine.h"
#include "engine/discovery.h"
#include "engine/recommendation.h"
#include "engine/whisper_file.h"
#include "log.h"

#include <glib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <cerrno>
#include <format>
#include <cstring>

namespace parlivo::engine {
namespace fs = std::filesystem;

namespace {

// A stored instant later than now counts as fresh; the age is taken in whole seconds.
bool fresh(Clock::time_point taken, Clock::time_point now, std::chrono::seconds lifetime) {
  return taken > now || std::chrono::duration_cast<std::chrono::seconds>(now - taken) < lifetime;
}

// Not a folder and not a symbolic link.
bool is_plain_file(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() == fs::file_type::regular;
}

// The size of a regular file, links followed; none for anything else or on failure.
std::optional<uint64_t> regular_file_size(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(info.st_size);
}

// Reads exactly `size` bytes from the start, retrying interrupted reads.
bool read_head(int fd, unsigned char* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, buffer + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

std::vector<std::string> to_strings(std::span<const std::string_view> names) { return {names.begin(), names.end()}; }

}  // namespace

const ParakeetPackage* find_parakeet_package(std::string_view package_id) {
  for (const auto& package : PARAKEET_PACKAGE_FILES)
    if (package.package_id == package_id) return &package;
  return nullptr;
}

bool is_parakeet_package_id(std::string_view name) { return find_parakeet_package(name) != nullptr; }

bool is_parakeet_package_path(const fs::path& path) { return is_parakeet_package_id(path.filename().native()); }

std::string normalize_language(std::string_view language) {
  const std::string_view base = language.substr(0, language.find_first_of("_-"));
  if (base.size() < 2) return "pt";
  if (base.starts_with("en")) return "en";
  if (base.starts_with("multi")) return "multi";
  return "pt";
}

std::optional<ModelCatalogEntry> find_catalog_entry(std::string_view model_id) {
  if (model_id.empty()) return std::nullopt;
  for (auto& entry : model_catalog())
    if (entry.model_id == model_id) return std::move(entry);
  return std::nullopt;
}

std::vector<std::string> catalog_entries_for_language(std::string_view language) {
  if (normalize_language(language) == "en") return to_strings(ENGLISH_MODEL_ORDER);
  return to_strings(GENERAL_MODEL_ORDER);
}

std::string current_language(const Guarded<std::string>& language) { return language.get(); }

bool auto_detect_enabled(const Guarded<bool>& auto_detect) { return auto_detect.get(); }

std::string engine_language(const Guarded<std::string>& language, const Guarded<bool>& auto_detect) {
  std::string current = current_language(language);
  if (auto_detect_enabled(auto_detect) || current == "multi") return "multi";
  return current;
}

std::expected<void, std::string> validate_model_path(const fs::path& path) {
  if (is_parakeet_package_path(path)) {
    if (parakeet_package_complete(path)) return {};
    return std::unexpected("O pacote Parakeet está incompleto.");
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected("Modelo de voz não encontrado.");
  if (static_cast<uint64_t>(info.st_size) <= MIN_WHISPER_FILE_SIZE)
    return std::unexpected("O arquivo do modelo está incompleto.");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::format("Não foi possível ler o modelo: {}", std::strerror(errno)));
  unsigned char head[4];
  const bool complete = read_head(fd, head, sizeof head);
  ::close(fd);
  if (!complete) return std::unexpected("O arquivo do modelo está incompleto.");
  const uint32_t magic = uint32_t{head[0]} | uint32_t{head[1]} << 8 | uint32_t{head[2]} << 16 | uint32_t{head[3]} << 24;
  if (magic != GGML_MAGIC) return std::unexpected("O arquivo não é um modelo Whisper reconhecível.");
  // A file the load's check refuses is no model: a dictation on it would fail after the user spoke.
  if (auto checked = check_whisper_file(path); !checked)
    return std::unexpected(std::format("O arquivo do modelo está danificado: {}.", checked.error()));
  return {};
}

bool parakeet_package_complete(const fs::path& path) {
  const ParakeetPackage* package = find_parakeet_package(path.filename().native());
  if (!package) return false;
  return std::ranges::all_of(package->files, [&](const PackageFileSpec& file) {
    const auto size = regular_file_size(path / file.file_name);
    return size && *size >= file.least_size;
  });
}

bool model_present(const fs::path& path) {
  if (is_parakeet_package_path(path)) return parakeet_package_complete(path);
  return is_plain_file(path);
}

bool is_model_downloaded(ModelCaches& caches, const fs::path& models_folder, std::string_view filename) {
  const fs::path path = models_folder / filename;
  {
    auto cache = caches.presence.lock();
    if (auto found = cache->find(path); found != cache->end() && fresh(found->second.first, Clock::now(), PRESENCE_CACHE_LIFETIME))
      return found->second.second;
  }
  bool installed = false;
  if (is_parakeet_package_id(filename)) {
    installed = parakeet_package_complete(path);
  } else {
    const auto size = regular_file_size(path);
    installed = size && *size > MIN_WHISPER_FILE_SIZE;
  }
  caches.presence.lock()->insert_or_assign(path, std::pair{Clock::now(), installed});
  return installed;
}

namespace {

std::optional<std::vector<std::string>> fresh_scan_result(ModelCaches& caches, const fs::path& models_folder) {
  auto cache = caches.scan.lock();
  if (*cache && (*cache)->models_folder == models_folder && fresh((*cache)->taken, Clock::now(), SCAN_CACHE_LIFETIME))
    return (*cache)->filenames;
  return std::nullopt;
}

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
  if (caches->refresh_queued.exchange(true)) return;
  std::thread([caches, models_folder] {
    std::scoped_lock lock(caches->scan_walk);
    caches->refresh_queued = false;  // a request from now on gets a walk of its own
    if (!fresh_scan_result(*caches, models_folder)) walk_and_cache(*caches, models_folder);
  }).detach();
}

}  // namespace

std::vector<std::string> cached_model_scan(const std::shared_ptr<ModelCaches>& caches, const fs::path& models_folder) {
  if (auto result = fresh_scan_result(*caches, models_folder)) return *result;
  // The main loop's thread never walks the disk or copies a model: it answers with the last
  // result (nothing before the first scan ends) while a worker brings the cache up to date.
  if (g_main_context_is_owner(g_main_context_default())) {
    refresh_scan_in_background(caches, models_folder);
    auto cache = caches->scan.lock();
    return *cache && (*cache)->models_folder == models_folder ? (*cache)->filenames : std::vector<std::string>{};
  }
  return scan_and_cache(*caches, models_folder);
}

std::expected<fs::path, std::string> resolve_active_model(const SpeechEngine& engine) {
  cached_model_scan(engine.model_caches, engine.models_dir);
  const std::string language = engine_language(*engine.language, *engine.auto_detect);

  if (auto preferred = find_catalog_entry(engine.preferred_model->get())) {
    if (preferred->scope == "any" || normalize_language(language) == "en") {
      fs::path path = engine.models_dir / preferred->filename;
      if (model_present(path)) return path;
      log::engine().info("Modelo escolhido {} ainda não está instalado; usando o disponível.", preferred->filename);
    }
  }

  const ModelCatalogEntry recommended = recommend_model(*engine.model_caches, engine.models_dir, language);
  if (fs::path path = engine.models_dir / recommended.filename; model_present(path)) return path;

  std::vector<std::string> names = catalog_entries_for_language(language);
  const std::string current = current_language(*engine.language);
  if (auto_detect_enabled(*engine.auto_detect) || current == "multi") {
    for (auto& name : catalog_entries_for_language(current))
      if (std::ranges::find(names, name) == names.end()) names.push_back(std::move(name));
  }
  for (const auto& name : names) {
    if (fs::path path = engine.models_dir / name; model_present(path)) {
      log::engine().info("Usando {} instalado (recomendado: {})", name, recommended.filename);
      return path;
    }
  }
  return std::unexpected("Modelo de voz não encontrado. Baixe-o em Ajustes.");
}

std::expected<fs::path, std::string> resolve_live_model(const SpeechEngine& engine) {
  for (std::string_view name : LIVE_MODEL_ORDER)
    if (fs::path path = engine.models_dir / name; is_plain_file(path)) return path;
  return resolve_active_model(engine);
}

}  // namespace parlivo::engine
