#pragma once
// The platform's permissions as the onboarding and the start-up check see them.

#include <string>
#include <vector>

namespace parlivo {

struct PermissionStatus {
  std::string id;     // "microphone", "input_monitoring" or "accessibility"
  std::string state;  // "granted", "denied", "not_determined" or "not_required"
  bool required = false;
};

std::vector<PermissionStatus> platform_permissions();

}  // namespace parlivo
