/*
 * Reports no permissions: callers get an empty list and a debug line.
 */
#include "permissions.h"

#include "log.h"

namespace parlivo {

std::vector<PermissionStatus> platform_permissions() {
  log::core().debug("platform permissions: not built yet");
  return {};
}

}  // namespace parlivo
