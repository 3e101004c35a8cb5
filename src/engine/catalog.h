#pragma once
// The fixed catalogue of speech models: six Whisper files and three Parakeet packages.

#include "base/name_table.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace parlivo::engine {

// The engine that runs a model.
enum class Family { Whisper, Parakeet };
// The languages a model serves: any, or English only.
enum class Scope { Any, English };
// What the catalogue makes of a language setting: English, "multi" (any language, detected per
// dictation) or one other language.
enum class LanguageGroup { English, Multilingual, Other };

// The names the pages read: "family", "scope" and the languages of "recommended_for".
inline constexpr std::array<Named<Family>, 2> FAMILY_NAMES{
    {{Family::Whisper, "Whisper"}, {Family::Parakeet, "Parakeet"}}};
inline constexpr std::array<Named<Scope>, 2> SCOPE_NAMES{{{Scope::Any, "any"}, {Scope::English, "en"}}};
inline constexpr std::array<Named<LanguageGroup>, 3> LANGUAGE_GROUP_NAMES{
    {{LanguageGroup::Other, "pt"}, {LanguageGroup::English, "en"}, {LanguageGroup::Multilingual, "multi"}}};

// The language setting that asks for any language, detected per dictation.
inline constexpr std::string_view MULTILINGUAL = "multi";

// Field order is the key order of the JSON sent to the pages, where `description` goes out
// twice: also as "advantages", which the settings page shows.
struct ModelCatalogEntry {
  std::string language_code;
  Scope scope = Scope::Any;
  Family family = Family::Whisper;
  std::string model_id;
  std::string display_name;
  std::string precision_tag;  // the card's badge: its languages ("Inglês", "Multilíngue") or "Ao vivo"
  std::string description;
  std::string disadvantages;
  std::string download_url;
  std::string filename;
  uint64_t approximate_size_mb = 0;
  std::string ram_usage;
  std::string speed_rating;  // the recommendation sentence: which languages and machine it suits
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

// The group of a language code such as "en-US" or "pt_BR", by its base code's first letters
// (exact, case-sensitive): "en…" is English, "multi…" multilingual, anything else other.
LanguageGroup normalize_language(std::string_view language);
// Whether the model may transcribe `language`: a model for any language always, an English
// one only for an English language.
bool serves_language(const ModelCatalogEntry& entry, std::string_view language);

nlohmann::ordered_json model_catalog_entry_json(const ModelCatalogEntry& entry);
nlohmann::ordered_json model_catalog_json(const std::vector<ModelCatalogEntry>& entries);
// The compact forms: no spaces or line breaks, non-ASCII letters as UTF-8.
std::string serialize_model_catalog_entry(const ModelCatalogEntry& entry);
std::string serialize_model_catalog(const std::vector<ModelCatalogEntry>& entries);

}  // namespace parlivo::engine
