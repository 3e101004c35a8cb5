/*
 * Picks one model id from the language group and device tier, and uses that same choice both to
 * mark catalogue entries and to select the entry returned for a language. The selection works on a
 * catalogue marked for this device's tier, then asks the models folder whether the chosen file is
 * there.
 */
#include "engine/recommendation.h"

#include "engine/hardware.h"
#include "engine/model_files.h"

#include <algorithm>

namespace parlivo::engine {

std::string_view recommended_model_id(LanguageGroup group, bool limited) {
  if (group == LanguageGroup::English) return limited ? "whisper-base-en" : "whisper-small-en";
  return limited ? "whisper-small" : "whisper-large-v3-turbo";
}

void mark_recommended_models(std::vector<ModelCatalogEntry>& entries, bool limited) {
  for (auto& entry : entries) {
    entry.recommended_for.clear();
    // One entry can collect several names: on a limited device `whisper-small` gets every listed
    // group except English.
    for (const auto& [group, name] : LANGUAGE_GROUP_NAMES)
      if (recommended_model_id(group, limited) == entry.model_id) entry.recommended_for.emplace_back(name);
    entry.is_recommended = !entry.recommended_for.empty();
  }
}

ModelCatalogEntry recommend_model(ModelCaches& caches, const std::filesystem::path& models_folder,
                                  std::string_view language) {
  const bool limited = is_limited_device();
  const std::string_view chosen = recommended_model_id(normalize_language(language), limited);
  std::vector<ModelCatalogEntry> catalog = model_catalog();
  mark_recommended_models(catalog, limited);
  ModelCatalogEntry result;
  // An id the catalogue lacks falls back to the first entry, so the catalogue must not be empty.
  if (auto found = std::ranges::find(catalog, chosen, &ModelCatalogEntry::model_id); found != catalog.end())
    result = std::move(*found);
  else
    result = model_catalog().front();
  result.is_downloaded = is_model_downloaded(caches, models_folder, result.filename);
  return result;
}

}  // namespace parlivo::engine
