#pragma once
// Finds catalogue models already on disk (other folders, other tools' caches, Downloads) and
// adopts usable ones into the models folder, so the engines only ever load from there.

#include "engine/model_caches.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unordered_set>
#include <vector>

namespace parlivo::engine {

struct DiscoveredModel {
  std::string filename;      // the catalogue file name or package id
  std::string source_path;   // where it was found; the adopted path when already installed
  std::string adopted_path;  // the models folder joined with `filename`
  uint64_t size_bytes = 0;   // the adopted path's length as the file system reports it
  std::string method;        // "adopted" or "already_installed"
  bool operator==(const DiscoveredModel&) const = default;
};

struct ScanReport {
  std::vector<std::string> scanned_roots;  // in the order searched
  std::vector<DiscoveredModel> discovered_models;  // in catalogue order
  uint64_t total_found = 0;
};

nlohmann::ordered_json scan_report_json(const ScanReport& report);

// Folders already entered by one search, by device and inode, so cycles end and a folder
// reached twice (bind mounts) is listed once.
struct FolderId {
  dev_t device;
  ino_t inode;
  bool operator==(const FolderId&) const = default;
};
struct FolderIdHash {
  size_t operator()(const FolderId& id) const noexcept {
    return std::hash<uint64_t>{}(static_cast<uint64_t>(id.inode) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(id.device));
  }
};
using VisitedFolders = std::unordered_set<FolderId, FolderIdHash>;

// The search roots: existing folders other than the models folder, sorted, each once.
std::vector<std::filesystem::path> candidate_model_roots(const std::filesystem::path& models_folder,
                                                         const std::vector<std::filesystem::path>& extra_folders);

// Whether the path holds a usable model of the wanted name (a complete package, or a regular
// file, links followed, that passes model validation).
bool is_adoptable_model(const std::filesystem::path& path, std::string_view wanted);

// The first usable find of the wanted name below the folder: a folder's own entries before its
// subfolders, down to depth 4, skipping hidden, partial-download, "blobs" and "node_modules"
// names and never entering symbolic links.
std::optional<std::filesystem::path> search_model_tree(const std::filesystem::path& folder, std::string_view wanted,
                                                       int depth, VisitedFolders& visited);

// A hard link at the target (links in the source followed), else a copy. The target must not exist.
// Threads: a copy blocks for as long as the model takes to copy; never on the main thread.
std::expected<void, std::string> adopt_model_file(const std::filesystem::path& source,
                                                  const std::filesystem::path& target);

// Puts a usable find into the models folder as `target` (a package folder, or a Whisper file),
// replacing an unusable target, and checks the result as a find is checked.
std::expected<void, std::string> adopt_found_model(const std::filesystem::path& found,
                                                   const std::filesystem::path& target, std::string_view wanted);

// Reports every catalogue model (the live-preview files aside) that is installed in the models
// folder or was found and adopted into it. Never fails as a whole.
// Threads: blocks for the walk and the copies; never on the main thread.
ScanReport scan_local_models(ModelCaches& caches, const std::filesystem::path& models_folder,
                             const std::vector<std::filesystem::path>& extra_folders);

// Empties the scan cache so the next `cached_model_scan` scans again.
void invalidate_scan_cache(ModelCaches& caches);
// Drops the presence answers for the name (in any models folder), then empties the scan cache.
void forget_model_path(ModelCaches& caches, std::string_view filename);

}  // namespace parlivo::engine
