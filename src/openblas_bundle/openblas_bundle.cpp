#include "openblas_bundle/openblas_bundle.h"

#include "log.h"

namespace parlivo::openblas_bundle {

std::expected<void, std::string> ensure_openblas() {
  log::openblas_bundle().debug("OpenBLAS runtime: not built yet");
  return {};
}

}  // namespace parlivo::openblas_bundle
