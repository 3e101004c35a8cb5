#pragma once
// The platform's permissions as the onboarding and the start-up check see them. Here the only
// one is the microphone, judged by whether the default capture device can be used.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace parlivo {

enum class PermissionState { Granted, Denied, NotDetermined, NotRequired };

// "granted", "denied", "not_determined" or "not_required".
std::string_view permission_state_text(PermissionState state);

struct PermissionStatus {
  std::string id;  // "microphone", "input_monitoring" or "accessibility"
  PermissionState state = PermissionState::NotDetermined;
  bool required = false;
  bool operator==(const PermissionStatus&) const = default;
};

// Worked out afresh at every call: one entry, the microphone, granted or denied.
std::vector<PermissionStatus> platform_permissions();

// The state of the "microphone" entry of `platform_permissions`, "not_required" without one.
PermissionState microphone_permission_state();

// For "microphone", opens and closes a throw-away stream on the default device; never prompts.
PermissionStatus request_platform_permission(std::string_view id);

// Opens the desktop's sound settings; "Permissão desconhecida." for any id but "microphone".
std::expected<void, std::string> open_privacy_settings(std::string_view id);

}  // namespace parlivo
