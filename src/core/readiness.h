#pragma once
// Whether a dictation can work right now, and the status the tray and the setup status show for
// it. Several places share the one test: dictation start, the tray, the setup status, the
// onboarding's capture test.

#include "core/app_state.h"
#include "core/config.h"
#include "core/permissions.h"
#include "core/presenter.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace parlivo {

// `FolderUnusable`: no model resolves, and the models folder is not a folder the program can use
// (a file in its place, no access), so a download cannot help either.
enum class ModelState : uint8_t { Missing = 0, Invalid = 1, Ready = 2, FolderUnusable = 3 };
// What a start refused for an unusable models folder says, and the tray with it.
inline constexpr std::string_view MODELS_FOLDER_UNUSABLE_TEXT =
    "A pasta de modelos não pode ser usada. Confira se ela é uma pasta e se o Parlivo pode gravar nela.";

// What a start refused for want of any input device says, and the tray with it.
inline constexpr std::string_view NO_INPUT_DEVICE_TEXT = "Nenhum microfone foi encontrado. Conecte um microfone e tente de novo.";

enum class ListenerState : uint8_t { Stopped = 0, Starting = 1, Registered = 2 };
// Why the microphone cannot be used: refused, or nothing to refuse (no sound server answers, or
// it lists no input device). `None` while it can be used.
enum class MicrophoneFault : uint8_t { None, Unusable, SoundServerGone, NoInputDevice };

struct Readiness {
  bool onboarding_complete = false;
  bool microphone_usable = false;
  MicrophoneFault microphone_fault = MicrophoneFault::Unusable;  // asked of the state's services
  bool key_permission_skipped = false;  // "input_monitoring" among the skipped permissions
  bool recording = false;
  ModelState model_state = ModelState::Missing;
  ListenerState listener_state = ListenerState::Stopped;
  bool operator==(const Readiness&) const = default;
};

// Resolves and validates the active model, so it may touch the disk (through the resolution
// caches); an unusable microphone asks the sound server for its cause. Threads: any.
Readiness readiness_flags(const AppState& state, const AppConfig& config, const std::vector<PermissionStatus>& permissions);

// The first rule that applies wins: listening, then what is missing, then the listener's state.
TrayStatus choose_tray_status(const Readiness& readiness);

// The status entry's label, e.g. "Parlivo: Pronto"; empty for `None`.
std::string_view tray_status_label(TrayStatus status);
// The tooltip's explanation of the status; empty for `None`.
std::string_view tray_status_explanation(TrayStatus status);

// The one-time notice when the dictation key becomes unavailable: Portuguese when the language
// begins with "pt" in any letter case, else English.
std::string_view key_unavailable_notice(std::string_view language);

}  // namespace parlivo
