#pragma once
// Which model a transcription uses. The model checks and caches it builds on are in
// model_files.h, included here for the callers of both.

#include "base/shared_cell.h"
#include "engine/catalog.h"
#include "engine/model_files.h"
#include "engine/speech_engine.h"

#include <array>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parlivo::engine {

// Installed-model fallback orders, and the Whisper files tried for the live preview.
inline constexpr std::array<std::string_view, 8> ENGLISH_MODEL_ORDER{
    "ggml-small.en.bin", "ggml-base.en.bin",  "ggml-large-v3-turbo.bin", "ggml-small.bin",
    "ggml-base.bin",     "parakeet-ctc-0.6b", "parakeet-tdt-0.6b-v3",    "zivar-adoraz-eri"};
inline constexpr std::array<std::string_view, 5> GENERAL_MODEL_ORDER{
    "ggml-large-v3-turbo.bin", "ggml-small.bin", "ggml-base.bin", "parakeet-tdt-0.6b-v3", "zivar-adoraz-eri"};
inline constexpr std::array<std::string_view, 6> LIVE_MODEL_ORDER{
    "ggml-tiny.bin", "ggml-tiny.en.bin", "ggml-base.en.bin", "ggml-small.en.bin", "ggml-base.bin", "ggml-small.bin"};

// A copy of the first catalogue entry with exactly this id; an empty id finds nothing.
std::optional<ModelCatalogEntry> find_catalog_entry(std::string_view model_id);
// The installed-model fallback order for the language.
std::vector<std::string> catalog_entries_for_language(std::string_view language);

std::string current_language(const Guarded<std::string>& language);
bool auto_detect_enabled(const Guarded<bool>& auto_detect);
// "multi" when the language is detected, else the language cell's text unchanged.
std::string engine_language(const Guarded<std::string>& language, const Guarded<bool>& auto_detect);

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
// When nothing resolves: the first package of the resolution's order whose folder is there but
// holds no usable package (a file missing, short or damaged) and is not being downloaded, with
// why; none when there is no such folder. A damaged Whisper file resolves and needs no search.
// Threads: any; reads the package's small files (see `check_parakeet_package`).
std::optional<std::pair<std::filesystem::path, PackageFault>> unusable_package(const SpeechEngine& engine);

// The smallest Whisper file at hand for the live preview, else the final pass's model.
std::expected<std::filesystem::path, std::string> resolve_live_model(const SpeechEngine& engine);

}  // namespace parlivo::engine
