#pragma once

#include <expected>
#include <string>

namespace parlivo::openblas_bundle {

// Installs the OpenBLAS runtime library in the per-user runtime folder and loads it.
std::expected<void, std::string> ensure_openblas();

}  // namespace parlivo::openblas_bundle
