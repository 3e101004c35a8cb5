#pragma once
// Which model a transcription uses, whether a path holds a usable model, and whether a
// catalogue file is installed in the models folder.

#include "engine/catalog.h"
#include "engine/model_caches.h"
#include "shared_cell.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace parlivo::engine {

struct SpeechEngine;

// One file a Parakeet package folder must hold, with the least size that counts as complete.
struct PackageFileSpec {
  std::string_view file_name;
  uint64_t least_size;
};

struct ParakeetPackage {
  std::string_view package_id;
  std::span<const PackageFileSpec> files;  // in download order
};

inline constexpr std::array<PackageFileSpec, 5> ZIVAR_ADORAZ_ERI_FILES{{
    {"encoder-model.onnx", 895'723},
    {"encoder-model.onnx.data", 2'594'971'648},
    {"decoder_joint-model.onnx", 7'806},
    {"decoder_joint-model.onnx.data", 72'548'352},
    {"vocab.txt", 93'939},
}};
inline constexpr std::array<PackageFileSpec, 4> PARAKEET_TDT_FILES{{
    {"encoder-model.onnx", 3'437'572},
    {"encoder-model.onnx.data", 2'476'376'064},
    {"decoder_joint-model.onnx", 72'584'074},
    {"vocab.txt", 93'939},
}};
inline constexpr std::array<PackageFileSpec, 3> PARAKEET_CTC_FILES{{
    {"model.onnx", 4'150'921},
    {"model.onnx_data", 2'475'958'276},
    {"tokenizer.json", 412'363},
}};

inline constexpr std::array<ParakeetPackage, 3> PARAKEET_PACKAGE_FILES{{
    {"zivar-adoraz-eri", ZIVAR_ADORAZ_ERI_FILES},
    {"parakeet-tdt-0.6b-v3", PARAKEET_TDT_FILES},
    {"parakeet-ctc-0.6b", PARAKEET_CTC_FILES},
}};

// The package of that id (exact, case-sensitive), or null for any other name.
const ParakeetPackage* find_parakeet_package(std::string_view package_id);
bool is_parakeet_package_id(std::string_view name);
// Whether the path's last component is a package id, as in the models folder's layout.
bool is_parakeet_package_path(const std::filesystem::path& path);

// Installed-model fallback orders, and the Whisper files tried for the live preview.
inline constexpr std::array<std::string_view, 8> ENGLISH_MODEL_ORDER{
    "ggml-small.en.bin", "ggml-base.en.bin",  "ggml-large-v3-turbo.bin", "ggml-small.bin",
    "ggml-base.bin",     "parakeet-ctc-0.6b", "parakeet-tdt-0.6b-v3",    "zivar-adoraz-eri"};
inline constexpr std::array<std::string_view, 5> GENERAL_MODEL_ORDER{
    "ggml-large-v3-turbo.bin", "ggml-small.bin", "ggml-base.bin", "parakeet-tdt-0.6b-v3", "zivar-adoraz-eri"};
inline constexpr std::array<std::string_view, 6> LIVE_MODEL_ORDER{
    "ggml-tiny.bin", "ggml-tiny.en.bin", "ggml-base.en.bin", "ggml-small.en.bin", "ggml-base.bin", "ggml-small.bin"};

// A Whisper file must be larger than this and begin with the ggml magic.
inline constexpr uint64_t MIN_WHISPER_FILE_SIZE = 1'048'576;
inline constexpr uint32_t GGML_MAGIC = 0x67676D6C;

inline constexpr std::chrono::seconds SCAN_CACHE_LIFETIME{30};
inline constexpr std::chrono::seconds PRESENCE_CACHE_LIFETIME{5};

// "en", "multi" or "pt" from a language code such as "en-US" or "pt_BR" (exact, case-sensitive).
std::string normalize_language(std::string_view language);
// A copy of the first catalogue entry with exactly this id; an empty id finds nothing.
std::optional<ModelCatalogEntry> find_catalog_entry(std::string_view model_id);
// The installed-model fallback order for the language.
std::vector<std::string> catalog_entries_for_language(std::string_view language);

std::string current_language(const Guarded<std::string>& language);
bool auto_detect_enabled(const Guarded<bool>& auto_detect);
// "multi" when the language is detected, else the language cell's text unchanged.
std::string engine_language(const Guarded<std::string>& language, const Guarded<bool>& auto_detect);

// Nothing, or the user's error text on why the path holds no usable model.
std::expected<void, std::string> validate_model_path(const std::filesystem::path& path);
// Every file of the package's table is present (links followed) with at least its size.
bool parakeet_package_complete(const std::filesystem::path& path);
// A complete package, or a regular file (not a link) of any content.
bool model_present(const std::filesystem::path& path);
// Whether the catalogue file is installed in the models folder; answers are reused for under 5 s.
bool is_model_downloaded(ModelCaches& caches, const std::filesystem::path& models_folder, std::string_view filename);

// The found file names of the last scan of the models folder when under 30 s old; otherwise
// scans the disk and stores the new list.
// Threads: on the main loop's thread it never walks the disk: it answers with the last list
// (none before the first scan ends) and refreshes it on a worker. Elsewhere it blocks for the
// walk, which may copy models.
std::vector<std::string> cached_model_scan(const std::shared_ptr<ModelCaches>& caches,
                                           const std::filesystem::path& models_folder);

// The model of the final pass, or "Modelo de voz não encontrado. Baixe-o em Ajustes.".
// Threads: refreshes the model scan first, so off the main thread it may block for a walk.
std::expected<std::filesystem::path, std::string> resolve_active_model(const SpeechEngine& engine);
// The smallest Whisper file at hand for the live preview, else the final pass's model.
std::expected<std::filesystem::path, std::string> resolve_live_model(const SpeechEngine& engine);

}  // namespace parlivo::engine
