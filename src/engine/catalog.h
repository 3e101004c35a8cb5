#pragma once
// The fixed catalogue of speech models.

#include <string>
#include <vector>

namespace parlivo::engine {

struct ModelCatalogEntry {
  std::string model_id;
  std::string scope;
  std::string filename;
};

// The nine models in display order, built afresh on every call.
std::vector<ModelCatalogEntry> model_catalog();

}  // namespace parlivo::engine
