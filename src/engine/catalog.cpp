#include "engine/catalog.h"

#include "log.h"

namespace parlivo::engine {

std::vector<ModelCatalogEntry> model_catalog() {
  log::engine().debug("model catalogue: not built yet");
  return {};
}

}  // namespace parlivo::engine
