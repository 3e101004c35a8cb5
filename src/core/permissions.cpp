/*
 * Judges microphone access by trying the default input device, not by reading a stored permission.
 * `microphone_permission_state` picks its answer out of the list `platform_permissions` has just
 * built, while `request_platform_permission` goes further and opens a capture stream.
 * `open_privacy_settings` starts an outside sound settings program and reports only whether it
 * could be launched.
 */
#include "core/permissions.h"

#include "audio/stream_opening.h"

#include <glib.h>

#include <array>

namespace parlivo {
namespace {

constexpr std::string_view MICROPHONE = "microphone";

// The first that exists is started, with an argument vector and never through a shell.
constexpr std::array<std::array<const char*, 3>, 2> SOUND_SETTINGS = {{
    {"gnome-control-center", "sound", nullptr},
    {"pavucontrol", "--tab=4", nullptr},
}};

}  // namespace

std::string_view permission_state_text(PermissionState state) {
  switch (state) {
    case PermissionState::Granted: return "granted";
    case PermissionState::Denied: return "denied";
    case PermissionState::NotDetermined: return "not_determined";
    case PermissionState::NotRequired: return "not_required";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "not_determined";
}

std::vector<PermissionStatus> platform_permissions() {
  const bool usable = audio::default_input_usable_now();
  return {{std::string(MICROPHONE), usable ? PermissionState::Granted : PermissionState::Denied, true}};
}

PermissionState microphone_permission_state() {
  for (const PermissionStatus& permission : platform_permissions()) {
    if (permission.id == MICROPHONE) return permission.state;
  }
  return PermissionState::NotRequired;
}

PermissionStatus request_platform_permission(std::string_view id) {
  if (id != MICROPHONE) return {std::string(id), PermissionState::NotRequired, false};
  // Private cells: nothing recorded here can reach the worker's recording or the pages.
  const audio::CaptureContext throwaway;
  // The stream is a temporary that closes at the end of this statement, while `throwaway` still
  // exists.
  const bool opened = audio::open_capture_stream(throwaway).has_value();
  return {std::string(id), opened ? PermissionState::Granted : PermissionState::Denied, true};
}

std::expected<void, std::string> open_privacy_settings(std::string_view id) {
  if (id != MICROPHONE) return std::unexpected("Permissão desconhecida.");
  std::string failure;
  for (const auto& command : SOUND_SETTINGS) {
    GError* error = nullptr;
    // False means the program could not be started, and the loop tries the next one; how a started
    // program ends is not seen here.
    if (g_spawn_async(nullptr, const_cast<char**>(command.data()), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error))
      return {};
    // Overwritten on each failure, so the returned text carries only the last attempt's error.
    failure = error->message;
    g_error_free(error);
  }
  return std::unexpected("Não foi possível abrir as configurações: " + failure);
}

}  // namespace parlivo
