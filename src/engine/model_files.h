#pragma once
// Whether a path holds a usable model and whether a catalogue file is installed in the models
// folder, with how long the caches of those answers and of the model scan (model_caches.h) stay
// fresh. Below discovery, recommendation and resolution, which all build on these checks.

#include "engine/model_caches.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace parlivo::engine {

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

// A Whisper file must be larger than this and begin with the ggml magic.
inline constexpr uint64_t MIN_WHISPER_FILE_SIZE = 1'048'576;
inline constexpr uint32_t GGML_MAGIC = 0x67676D6C;

inline constexpr std::chrono::seconds SCAN_CACHE_LIFETIME{30};
inline constexpr std::chrono::seconds PRESENCE_CACHE_LIFETIME{5};

// Whether an answer stored at `taken` is still fresh at `now`: a stored instant later than now
// counts as fresh; the age is taken in whole seconds.
bool cache_entry_fresh(Clock::time_point taken, Clock::time_point now, std::chrono::seconds lifetime);

// Nothing, or the user's error text on why the path holds no usable model. A Whisper file is
// checked as whisper.cpp would read it; a package's files by their sizes and then as its loader
// reads them (see `check_parakeet_package`).
std::expected<void, std::string> validate_model_path(const std::filesystem::path& path);

// Why a package folder holds no usable package: a file of its table missing or short, or a file
// its loader cannot read.
struct PackageFault {
  bool incomplete = false;  // a file missing or shorter than its least size
  std::string cause;        // for the log, e.g. "falta vocab.txt"
};
// Nothing when every file of the package's table is there with at least its size, each model
// file reads as a protobuf message and the vocabulary or tokenizer as its loader reads it. Reads
// the vocabulary and the tokenizer whole and walks the models' messages, never their weights.
std::expected<void, PackageFault> check_parakeet_package(const std::filesystem::path& path);
// The user's text of the fault: "O pacote Parakeet está incompleto." or "... está danificado: {}.".
std::string package_fault_text(const PackageFault& fault);
// Every file of the package's table is present (links followed) with at least its size.
bool parakeet_package_complete(const std::filesystem::path& path);
// A complete package, or a regular file (not a link) of any content.
bool model_present(const std::filesystem::path& path);
// Whether the catalogue file is installed in the models folder; answers are reused for under 5 s.
bool is_model_downloaded(ModelCaches& caches, const std::filesystem::path& models_folder, std::string_view filename);

}  // namespace parlivo::engine
