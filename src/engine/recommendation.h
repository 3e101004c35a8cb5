#pragma once
// The recommended model per language and device tier.

#include "engine/catalog.h"
#include "engine/model_caches.h"

#include <filesystem>
#include <string_view>
#include <vector>

namespace parlivo::engine {

// The recommended model id for the language group under the tier.
std::string_view recommended_model_id(LanguageGroup group, bool limited);

// Replaces every entry's recommendation marks for the tier (true = limited).
void mark_recommended_models(std::vector<ModelCatalogEntry>& entries, bool limited);

// The recommended entry for the language on this device, marked, with `is_downloaded` filled
// from the models folder.
ModelCatalogEntry recommend_model(ModelCaches& caches, const std::filesystem::path& models_folder,
                                  std::string_view language);

}  // namespace parlivo::engine
