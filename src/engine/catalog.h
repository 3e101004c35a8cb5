#pragma once
// The fixed catalogue of speech models: six Whisper files and three Parakeet packages.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace parlivo::engine {

// Field order is the key order of the JSON sent to the pages.
struct ModelCatalogEntry {
  std::string language_code;
  std::string scope;
  std::string family;
  std::string model_id;
  std::string display_name;
  std::string precision_tag;
  std::string description;
  std::string advantages;
  std::string disadvantages;
  std::string download_url;
  std::string filename;
  uint64_t approximate_size_mb = 0;
  std::string ram_usage;
  std::string speed_rating;
  bool is_downloaded = false;
  bool is_recommended = false;
  std::vector<std::string> recommended_for;
  bool operator==(const ModelCatalogEntry&) const = default;
};

// Where the models are downloaded from. Each value may be replaced through its environment
// variable (set and not empty), so tests can point the program at a local server:
// PARLIVO_MODEL_HOST, PARLIVO_WHISPER_REPO, PARLIVO_PARAKEET_REPO, PARLIVO_FLUID_REPO.
struct ModelHost {
  std::string base_url;       // scheme and host, no trailing "/"
  std::string whisper_repo;   // repository of the six Whisper files
  std::string parakeet_repo;  // repository holding the CTC and TDT packages as folders
  std::string fluid_repo;     // repository of the Fluid Speech Pro package
};

ModelHost model_host();
// The address of a repository on the model host: base address, "/", repository path.
std::string repository_url(const ModelHost& host, const std::string& repo);

// The nine models in display order, built afresh on every call; the caller owns the list.
std::vector<ModelCatalogEntry> model_catalog();

// The catalogue scope of a language code such as "en-US" or "pt_BR": "en", "multi" or "pt"
// (exact, case-sensitive).
std::string normalize_language(std::string_view language);

nlohmann::ordered_json model_catalog_entry_json(const ModelCatalogEntry& entry);
nlohmann::ordered_json model_catalog_json(const std::vector<ModelCatalogEntry>& entries);
// The compact forms: no spaces or line breaks, non-ASCII letters as UTF-8.
std::string serialize_model_catalog_entry(const ModelCatalogEntry& entry);
std::string serialize_model_catalog(const std::vector<ModelCatalogEntry>& entries);

}  // namespace parlivo::engine
