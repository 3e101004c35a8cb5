#include "engine/resolution.h"

#include "log.h"

namespace parlivo::engine {

std::string normalize_language(std::string_view language) {
  const std::string_view base = language.substr(0, language.find_first_of("_-"));
  if (base.size() < 2) return "pt";
  if (base.starts_with("en")) return "en";
  if (base.starts_with("multi")) return "multi";
  return "pt";
}

std::optional<ModelCatalogEntry> find_catalog_entry(std::string_view model_id) {
  if (model_id.empty()) return std::nullopt;
  for (auto& entry : model_catalog())
    if (entry.model_id == model_id) return entry;
  return std::nullopt;
}

void cached_model_scan() { log::discovery().debug("model scan: not built yet"); }

}  // namespace parlivo::engine
