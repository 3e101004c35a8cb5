#include "engine/discovery.h"

#include "base/known_folders.h"
#include "base/log.h"
#include "base/text_util.h"
#include "engine/active_downloads.h"
#include "engine/catalog.h"
#include "engine/model_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <format>

namespace parlivo::engine {
namespace fs = std::filesystem;

namespace {

constexpr int MAX_DEPTH = 5;

// The live-preview files are never searched for or reported.
bool is_live_preview_file(std::string_view filename) {
  return filename == "ggml-tiny.bin" || filename == "ggml-tiny.en.bin";
}

bool skipped_name(std::string_view name) {
  static constexpr std::array<std::string_view, 4> PARTIAL_SUFFIXES{".part", ".tmp", ".incomplete", ".crdownload"};
  if (name.starts_with('.') || name == "blobs" || name == "node_modules") return true;
  return std::ranges::any_of(PARTIAL_SUFFIXES, [&](std::string_view suffix) { return name.ends_with(suffix); });
}

std::string path_text(const fs::path& path) { return lossy_utf8(path.native()); }

// "/a/b/" and "/a/./b" name the same folder as "/a/b".
fs::path normal_form(const fs::path& path) {
  fs::path normal = path.lexically_normal();
  if (normal.has_relative_path() && normal.filename().empty()) normal = normal.parent_path();
  return normal;
}

bool is_directory_followed(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

uint64_t reported_size(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

// An open folder listing, closed on every way out.
class FolderListing {
 public:
  explicit FolderListing(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    if (::fstat(fd, &info_) != 0 || !(dir_ = ::fdopendir(fd))) ::close(fd);
  }
  ~FolderListing() {
    if (dir_) ::closedir(dir_);
  }
  FolderListing(const FolderListing&) = delete;
  FolderListing& operator=(const FolderListing&) = delete;

  bool open() const { return dir_ != nullptr; }
  FolderId id() const { return {info_.st_dev, info_.st_ino}; }
  DIR* dir() const { return dir_; }

 private:
  DIR* dir_ = nullptr;
  struct stat info_ {};
};

// A real folder, not a symbolic link to one; asks the file system only when the listing did
// not say.
bool entry_is_folder(DIR* dir, const dirent& entry) {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
  struct stat info {};
  return ::fstatat(::dirfd(dir), entry.d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
}

std::expected<void, std::string> create_folders(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected(error.message());
  return {};
}

// A copy goes through a temporary name beside the target (skipped by the scan), so an
// interrupted copy never leaves a truncated model under the real name.
std::expected<void, std::string> copy_into_place(const fs::path& source, const fs::path& target) {
  fs::path temporary = target;
  temporary += ".adopting.tmp";
  std::error_code error;
  fs::remove(temporary, error);
  if (fs::copy_file(source, temporary, error) && !error) {
    fs::rename(temporary, target, error);
    if (!error) return {};
  }
  std::error_code ignored;
  fs::remove(temporary, ignored);
  return std::unexpected(std::format("cópia falhou: {}", error.message()));
}

std::expected<void, std::string> adopt_whisper_file(const fs::path& found, const fs::path& target, std::string_view name) {
  if (auto created = create_folders(target.parent_path()); !created) return created;
  std::error_code error;
  if (fs::symlink_status(target, error).type() != fs::file_type::not_found) {
    fs::remove(target, error);
    if (error) return std::unexpected(std::format("remover destino inválido: {}", error.message()));
  }
  if (auto adopted = adopt_model_file(found, target); !adopted) return adopted;
  // What was linked or copied must pass the same test as the find did (the source may have
  // changed or the copy come out short) before it is reported as installed.
  if (is_adoptable_model(target, name)) return {};
  std::string reason = validate_model_path(target).error_or("Modelo de voz não encontrado.");
  fs::remove(target, error);
  return std::unexpected(std::move(reason));
}

std::expected<void, std::string> adopt_parakeet_package(const fs::path& found, const fs::path& target) {
  std::error_code error;
  fs::remove_all(target, error);
  if (auto created = create_folders(target); !created) return created;
  auto fail_and_clean = [&](std::string reason) -> std::expected<void, std::string> {
    std::error_code ignored;
    fs::remove_all(target, ignored);
    return std::unexpected(std::move(reason));
  };
  fs::directory_iterator entries(found, error);
  if (error) return fail_and_clean(error.message());
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    const fs::path& source = entries->path();
    if (is_directory_followed(source)) continue;
    const fs::path destination = target / source.filename();
    std::error_code probe;
    if (fs::symlink_status(destination, probe).type() != fs::file_type::not_found) continue;
    if (auto adopted = adopt_model_file(source, destination); !adopted) return fail_and_clean(adopted.error());
  }
  if (error) return fail_and_clean(error.message());
  if (parakeet_package_complete(target)) return {};
  return fail_and_clean("Pacote Parakeet incompleto na origem.");
}

// Searches one tree for several wanted names in one walk. Every entry is examined in the same
// order as a walk per name would examine it, so each name gets the find that its own walk would
// return, while a tree without models is listed once instead of once per name.
struct TreeSearch {
  explicit TreeSearch(std::vector<std::string> names)
      : wanted(std::move(names)), finds(wanted.size()), missing(wanted.size()) {}

  void walk(const fs::path& folder, int depth, VisitedFolders& visited) {
    if (depth >= MAX_DEPTH || missing == 0) return;
    FolderListing listing(folder);
    if (!listing.open() || !visited.insert(listing.id()).second) return;

    std::vector<fs::path> subfolders;
    while (const dirent* entry = ::readdir(listing.dir())) {
      const std::string_view name = entry->d_name;
      if (skipped_name(name)) continue;
      const bool is_folder = entry_is_folder(listing.dir(), *entry);
      // A package folder is a find only for its own id; for every other name it is searched on.
      for (size_t i = 0; i < wanted.size(); ++i) {
        if (finds[i] || name != wanted[i] || (is_folder && !is_parakeet_package_id(name))) continue;
        if (fs::path path = folder / name; is_adoptable_model(path, name)) {
          finds[i] = std::move(path);
          --missing;
        }
      }
      if (is_folder) subfolders.push_back(folder / name);
    }
    for (const auto& subfolder : subfolders) walk(subfolder, depth + 1, visited);
  }

  std::vector<std::string> wanted;
  std::vector<std::optional<fs::path>> finds;
  size_t missing;
};

}  // namespace

nlohmann::ordered_json scan_report_json(const ScanReport& report) {
  auto models = nlohmann::ordered_json::array();
  for (const auto& model : report.discovered_models)
    models.push_back({{"filename", model.filename},
                      {"source_path", model.source_path},
                      {"adopted_path", model.adopted_path},
                      {"size_bytes", model.size_bytes},
                      {"method", model.method}});
  return {{"scanned_roots", report.scanned_roots}, {"discovered_models", models}, {"total_found", report.total_found}};
}

std::vector<fs::path> candidate_model_roots(const fs::path& models_folder, const std::vector<fs::path>& extra_folders) {
  std::vector<fs::path> candidates = extra_folders;
  const std::optional<fs::path> home = profile_dir();
  const std::optional<fs::path> local = local_app_data_dir();
  if (home) {
    candidates.push_back(*home / "models");
    candidates.push_back(*home / "models" / "parlivo");
    candidates.push_back(*home / "Downloads");
    candidates.push_back(*home / "Downloads" / "models");
    std::error_code error;
    for (fs::directory_iterator entry(*home, error); !error && entry != fs::directory_iterator(); entry.increment(error))
      if (entry->path().filename().native().starts_with(".parlivo")) candidates.push_back(entry->path() / "models");
    if (auto config = config_home_dir()) candidates.push_back(*config / "Parlivo" / "models");
    if (local) candidates.push_back(*local / "Parlivo" / "models");
  }
  if (auto hf_home = env_path("HF_HOME")) candidates.push_back(*hf_home / "hub");
  if (auto hub = env_path("HF_HUB_CACHE")) candidates.push_back(*hub);
  if (auto cache = env_path("XDG_CACHE_HOME")) candidates.push_back(*cache / "huggingface" / "hub");
  if (home) candidates.push_back(*home / ".cache" / "huggingface" / "hub");
  if (local) candidates.push_back(*local / "huggingface" / "hub");

  const fs::path models = normal_form(models_folder);
  std::vector<fs::path> roots;
  for (const auto& candidate : candidates) {
    fs::path root = normal_form(candidate);
    if (root != models && is_directory_followed(root)) roots.push_back(std::move(root));
  }
  std::ranges::sort(roots);
  roots.erase(std::ranges::unique(roots).begin(), roots.end());
  return roots;
}

bool is_adoptable_model(const fs::path& path, std::string_view wanted) {
  if (is_parakeet_package_id(wanted)) return parakeet_package_complete(path);
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && validate_model_path(path).has_value();
}

std::optional<fs::path> search_model_tree(const fs::path& folder, std::string_view wanted, int depth,
                                          VisitedFolders& visited) {
  TreeSearch search({std::string(wanted)});
  search.walk(folder, depth, visited);
  return search.finds.front();
}

std::expected<void, std::string> adopt_model_file(const fs::path& source, const fs::path& target) {
  // AT_SYMLINK_FOLLOW: a cache entry that is a link into a blob store is adopted as the blob
  // itself, not as a link that would dangle from the models folder.
  if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) return {};
  log::discovery().debug("hardlink falhou ({}): {}", path_text(source), std::strerror(errno));
  return copy_into_place(source, target);
}

std::expected<void, std::string> adopt_found_model(const fs::path& found, const fs::path& target,
                                                   std::string_view wanted) {
  if (is_parakeet_package_id(wanted)) return adopt_parakeet_package(found, target);
  return adopt_whisper_file(found, target, wanted);
}

ScanReport scan_local_models(ModelCaches& caches, const fs::path& models, const std::vector<fs::path>& extra_folders) {
  invalidate_scan_cache(caches);
  const std::vector<fs::path> roots = candidate_model_roots(models, extra_folders);

  std::vector<std::string> names;
  for (const auto& entry : model_catalog())
    if (!is_live_preview_file(entry.filename)) names.push_back(entry.filename);

  // Installed models need no search; the others are searched for together, root by root, each
  // taking its find from the first root that has one.
  std::vector<bool> installed(names.size());
  std::vector<std::string> searched;
  for (size_t i = 0; i < names.size(); ++i) {
    installed[i] = is_adoptable_model(models / names[i], names[i]);
    if (!installed[i]) searched.push_back(names[i]);
  }
  std::vector<std::optional<fs::path>> finds(searched.size());
  for (const auto& root : roots) {
    TreeSearch search(searched);
    for (size_t i = 0; i < searched.size(); ++i) {
      if (!finds[i]) continue;
      search.finds[i] = finds[i];
      --search.missing;
    }
    if (search.missing == 0) break;
    VisitedFolders visited;
    search.walk(root, 0, visited);
    finds = std::move(search.finds);
  }

  ScanReport report;
  for (const auto& root : roots) report.scanned_roots.push_back(path_text(root));
  for (size_t i = 0, next_find = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    const fs::path target = models / name;
    if (installed[i]) {
      const std::string text = path_text(target);
      report.discovered_models.push_back({name, text, text, reported_size(target), "already_installed"});
      continue;
    }
    const std::optional<fs::path> found = finds[next_find++];
    if (!found) continue;

    if (!is_adoptable_model(target, name)) {
      // A download of this name owns the target until it ends; replacing it now would break it.
      if (download_in_progress(caches, name)) {
        log::discovery().debug("Não foi possível adotar {}: {}", path_text(*found), "Este modelo já está sendo baixado.");
        continue;
      }
      if (auto adopted = adopt_found_model(*found, target, name); !adopted) {
        log::discovery().warn("Não foi possível adotar {}: {}", path_text(*found), adopted.error());
        continue;
      }
    }
    forget_model_path(caches, name);
    report.discovered_models.push_back({name, path_text(*found), path_text(target), reported_size(target), "adopted"});
    log::discovery().info("Modelo local adotado na varredura: {} ← {}", name, path_text(*found));
  }
  report.total_found = report.discovered_models.size();
  return report;
}

void invalidate_scan_cache(ModelCaches& caches) { caches.scan.set(std::nullopt); }

void forget_model_path(ModelCaches& caches, std::string_view filename) {
  std::erase_if(*caches.presence.lock(), [&](const auto& entry) { return entry.first.filename() == filename; });
  invalidate_scan_cache(caches);
}

}  // namespace parlivo::engine
