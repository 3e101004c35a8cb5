/*
 * Turns live state, configuration and permissions into one tray status, in two steps.
 * `readiness_flags` gathers the facts, which may reach the disk and the sound server.
 * `choose_tray_status` then works from those facts alone, so the order of its tests decides which
 * of several problems the user is told about first. The status code finally serves as the index of
 * the label and explanation in a fixed table.
 */
#include "core/readiness.h"

#include "base/text_util.h"
#include "engine/resolution.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace parlivo {

namespace {

struct TrayStatusText {
  std::string_view label;
  std::string_view explanation;
};

// Indexed by the status code.
constexpr std::array<TrayStatusText, 12> TRAY_STATUS_TEXTS{{
    {"", ""},
    {"Parlivo: Configuração incompleta", "Termine a configuração inicial. O ditado fica desligado até lá."},
    {"Parlivo: Microfone desligado", "Permita o microfone do Parlivo nos Ajustes do Sistema. Sem isso o app não grava."},
    {"Parlivo: Falta o modelo de voz", "Baixe um modelo de voz em Configurações. Sem o arquivo o ditado não transcreve."},
    {"Parlivo: Modelo de voz inválido",
     "O arquivo do modelo está incompleto ou não é um modelo Whisper. Baixe de novo em Configurações."},
    {"Parlivo: Registrando a tecla…", "O Parlivo está registrando a tecla de ditar."},
    {"Parlivo: Tecla de ditar indisponível",
     "Dá para gravar por Gravar / Parar neste menu. Para a tecla: em Monitoramento de Entrada, desligue e ligue o "
     "Parlivo e abra o app de novo."},
    {"Parlivo: Grave pelo menu", "A tecla de ditar foi pulada. Use Gravar / Parar neste menu."},
    {"Parlivo: Ouvindo…", "O microfone está aberto. Solte a tecla ou use Gravar / Parar para transcrever."},
    {"Parlivo: Pronto", "Segure a tecla de ditar para falar, ou use Gravar / Parar neste menu."},
    {"Parlivo: Pasta de modelos indisponível", MODELS_FOLDER_UNUSABLE_TEXT},
    {"Parlivo: Nenhum microfone", NO_INPUT_DEVICE_TEXT},
}};

// `at` throws for a code beyond the table, such as 12, instead of reading past it. A new status
// needs its row at the position equal to its code.
const TrayStatusText& texts_of(TrayStatus status) { return TRAY_STATUS_TEXTS.at(static_cast<size_t>(status)); }

// A folder that does not exist yet is made by the next download.
bool models_folder_usable(const std::filesystem::path& folder) {
  struct stat info {};
  // Only ENOENT passes. A path that runs through a plain file fails with ENOTDIR, and one behind a
  // closed directory with EACCES; both make the folder unusable.
  if (::stat(folder.c_str(), &info) != 0) return errno == ENOENT;
  // AT_EACCESS tests with the effective user and group, as opening a file does; without it the
  // real ones would be used.
  return S_ISDIR(info.st_mode) && ::faccessat(AT_FDCWD, folder.c_str(), R_OK | W_OK | X_OK, AT_EACCESS) == 0;
}

ModelState model_state_of(const SpeechEngine& engine) {
  const auto path = engine::resolve_active_model(engine);
  if (!path) {
    // The folder is examined only when no model resolves, so a resolved model in a folder without
    // write access is still judged by its own validation below.
    if (!models_folder_usable(engine.models_dir)) return ModelState::FolderUnusable;
    // A package that is there but unusable needs a new download as much as a damaged file does.
    return engine::unusable_package(engine) ? ModelState::Invalid : ModelState::Missing;
  }
  return engine::validate_model_path(*path) ? ModelState::Ready : ModelState::Invalid;
}

// Nothing was refused when no sound server answers or it lists no input device.
MicrophoneFault microphone_fault_of(const AppState& state, bool usable) {
  if (usable) return MicrophoneFault::None;
  // Without both probes the cause cannot be told, so the general fault stands.
  if (!state.services || !state.services->sound_server_answers || !state.services->input_device_listed)
    return MicrophoneFault::Unusable;
  // Asked before the device list, so that a silent sound server is not reported as a missing
  // microphone.
  if (!state.services->sound_server_answers()) return MicrophoneFault::SoundServerGone;
  if (!state.services->input_device_listed()) return MicrophoneFault::NoInputDevice;
  return MicrophoneFault::Unusable;
}

}  // namespace

Readiness readiness_flags(const AppState& state, const AppConfig& config, const std::vector<PermissionStatus>& permissions) {
  Readiness readiness;
  // A list that is empty or has no microphone entry counts as unusable.
  readiness.microphone_usable = std::ranges::any_of(permissions, [](const PermissionStatus& permission) {
    return permission.id == "microphone" &&
           (permission.state == PermissionState::Granted || permission.state == PermissionState::NotRequired);
  });
  readiness.microphone_fault = microphone_fault_of(state, readiness.microphone_usable);
  readiness.onboarding_complete = config.onboarding_complete;
  readiness.model_state = model_state_of(state.speech_engine);
  readiness.key_permission_skipped = std::ranges::contains(config.skipped_permissions, "input_monitoring");
  // A state without a recording flag counts as not recording.
  readiness.recording = state.recording && state.recording->load();
  // Registration wins when both flags are set; with neither set, the default `Stopped` stays.
  if (state.key_registered->load()) {
    readiness.listener_state = ListenerState::Registered;
  } else if (state.listener_running->load()) {
    readiness.listener_state = ListenerState::Starting;
  }
  return readiness;
}

TrayStatus choose_tray_status(const Readiness& readiness) {
  // Stands ahead of the onboarding test, so a recording made during setup still shows `Listening`.
  // If the microphone or the model is not usable, the recording is passed over and the rules below
  // name the trouble.
  if (readiness.recording && readiness.microphone_usable && readiness.model_state == ModelState::Ready) {
    return TrayStatus::Listening;
  }
  if (!readiness.onboarding_complete) return TrayStatus::SetupIncomplete;
  // Only `NoInputDevice` has a status of its own; `SoundServerGone` and `Unusable` both end as
  // `MicrophoneOff`.
  if (!readiness.microphone_usable)
    return readiness.microphone_fault == MicrophoneFault::NoInputDevice ? TrayStatus::NoInputDevice : TrayStatus::MicrophoneOff;
  if (readiness.model_state == ModelState::FolderUnusable) return TrayStatus::ModelsFolderUnusable;
  if (readiness.model_state == ModelState::Missing) return TrayStatus::ModelMissing;
  if (readiness.model_state == ModelState::Invalid) return TrayStatus::ModelInvalid;
  // The listener is tested before the skipped permission: skipped but `Registered` gives `Ready`,
  // skipped and `Stopped` gives `RecordByMenu`.
  if (readiness.listener_state == ListenerState::Registered) return TrayStatus::Ready;
  if (readiness.listener_state == ListenerState::Starting) return TrayStatus::RegisteringKey;
  if (readiness.key_permission_skipped) return TrayStatus::RecordByMenu;
  // What remains is a stopped listener whose permission was not skipped. `apply_status` raises its
  // notice on entering this status.
  return TrayStatus::KeyUnavailable;
}

std::string_view tray_status_label(TrayStatus status) { return texts_of(status).label; }

std::string_view tray_status_explanation(TrayStatus status) { return texts_of(status).explanation; }

std::string_view key_unavailable_notice(std::string_view language) {
  if (speaks_portuguese(language)) {
    return "A tecla de ditar não está registrada. Use Gravar / Parar no menu. Se o Monitoramento de Entrada já "
           "estava ligado, saia do Parlivo e abra de novo.";
  }
  return "The dictation key is not registered. Use Record / Stop in the menu. If Input Monitoring was already on, "
         "quit Parlivo and open it again.";
}

}  // namespace parlivo
