#pragma once
// Which model a transcription uses and whether a path holds a usable model.

#include "engine/catalog.h"

#include <optional>
#include <string>
#include <string_view>

namespace parlivo::engine {

// "en", "multi" or "pt" from a language code such as "en-US" or "pt_BR".
std::string normalize_language(std::string_view language);
std::optional<ModelCatalogEntry> find_catalog_entry(std::string_view model_id);

// Fills the process-wide scan cache (reused for under 30 s).
void cached_model_scan();

}  // namespace parlivo::engine
