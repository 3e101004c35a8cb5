/*
 * Runs a dictation from key press to transcription on the main thread. A start checks readiness,
 * shows a notice, opens the capture and launches the live preview; a stop collects the samples and
 * hands them on with the current settings. `dictation_seq` ties these together: an accepted start
 * takes a new number, and a stop or a failed device moves it on, which makes the preview and late
 * device reports of the old number stale. Requests from other threads have to arrive through
 * `dispatch_dictation`.
 */
#include "core/dictation.h"

#include "audio/audio_worker.h"
#include "audio/duration_text.h"
#include "base/log.h"
#include "base/text_util.h"
#include "core/dictation_services.h"
#include "core/live_preview.h"
#include "core/notices.h"
#include "core/presenter.h"
#include "core/transcription.h"

#include <array>

namespace parlivo {
namespace {

// How long a refusal or a failed start stays on the capsule once its reset is armed.
constexpr std::chrono::milliseconds REFUSAL_RESET{4200};

struct RefusalTexts {
  Refusal reason;
  std::string_view portuguese;
  std::string_view english;
};

// Rows are found by reason, so their order is free. A new reason needs a row and a larger array
// size; without a row `refusal_text` returns an empty text.
constexpr std::array<RefusalTexts, 7> REFUSAL_TEXTS{{
    {Refusal::SetupIncomplete, "A configuração inicial ainda não terminou.", "Initial setup is not finished."},
    {Refusal::MicrophoneUnusable, "O microfone não está permitido. Ative o Parlivo nos Ajustes do Sistema.",
     "The microphone is not allowed. Turn Parlivo on in System Settings."},
    {Refusal::SoundServerGone, "O serviço de som do sistema não está respondendo. Aguarde um instante e tente de novo.",
     "The system's sound service is not responding. Wait a moment and try again."},
    {Refusal::NoInputDevice, NO_INPUT_DEVICE_TEXT,
     "No microphone was found. Connect a microphone and try again."},
    {Refusal::ModelsFolderUnusable, MODELS_FOLDER_UNUSABLE_TEXT,
     "The models folder cannot be used. Check that it is a folder Parlivo can write to."},
    {Refusal::ModelMissing, "Baixe um modelo de voz em Ajustes para ditar.",
     "Download a speech model in Settings to dictate."},
    {Refusal::ModelInvalid, "O modelo de voz está incompleto ou inválido. Baixe de novo em Ajustes.",
     "The speech model is incomplete or invalid. Download it again in Settings."},
}};

constexpr std::string_view SETTINGS_NOT_OPENED_PT = "Não foi possível abrir os ajustes de som do sistema.";
constexpr std::string_view SETTINGS_NOT_OPENED_EN = "The system's sound settings could not be opened.";

void refuse(const platform::AppHandle& app, const std::shared_ptr<AppState>& state, Refusal reason, const AppConfig& config) {
  // Called once and its text reused below, since the call itself may open the system settings.
  const std::string text = refusal_notice(*state, reason, config.language);
  refresh_status(app, state);
  state->presenter->show_tooltip(app, text);
  log::core().warn("ditado bloqueado: {}", text);
  if (reason == Refusal::SetupIncomplete) state->presenter->open_window(app, platform::SetupWindow::Onboarding);
  show_notice(app, state, NoticeState::Attention, text, Visibility::Always);
  // The setup notice stays while a held key is down, and its release arms the reset
  // (`stop_dictation`); a toggle press, the tray or a page has no release to wait for.
  const bool held = state->hotkey_binding->push_to_talk.load() && state->dictation_key_down->load();
  // With onboarding complete the reset is armed even while the key is held.
  if (config.onboarding_complete || !held) schedule_capsule_reset(app, state, REFUSAL_RESET);
}

// The capture thread's report of a failed device, on the main thread. `dictation` is 0 when the
// start was never accepted.
void show_recording_cut(const platform::AppHandle& app, const std::shared_ptr<AppState>& state, uint64_t dictation) {
  // For example, a recording numbered 5 is stopped, which moves the counter to 6; a device report
  // for 5 that was still queued then does nothing.
  if (dictation == 0 || state->dictation_seq->load() != dictation) return;  // stopped or replaced since
  // Moving the number on ends the live preview, whose next text would cover the notice.
  state->dictation_seq->fetch_add(1);
  log::core().warn("gravação interrompida: {}", MICROPHONE_STOPPED);
  state->presenter->show_tooltip(app, MICROPHONE_STOPPED);
  // No reset is armed and the `recording` flag is left alone, so the notice stands until something
  // newer replaces it and a stop can still collect the samples.
  show_notice(app, state, NoticeState::Attention, MICROPHONE_STOPPED, Visibility::Always);
}

}  // namespace

// The order sets what the user is told first: with setup unfinished and the model missing, the
// answer is `SetupIncomplete`. The microphone fault is looked at only when the microphone is
// unusable, to pick the more exact reason.
std::optional<Refusal> refusal_reason(const Readiness& readiness) {
  if (!readiness.onboarding_complete) return Refusal::SetupIncomplete;
  if (!readiness.microphone_usable) {
    if (readiness.microphone_fault == MicrophoneFault::SoundServerGone) return Refusal::SoundServerGone;
    if (readiness.microphone_fault == MicrophoneFault::NoInputDevice) return Refusal::NoInputDevice;
    return Refusal::MicrophoneUnusable;
  }
  if (readiness.model_state == ModelState::FolderUnusable) return Refusal::ModelsFolderUnusable;
  if (readiness.model_state == ModelState::Missing) return Refusal::ModelMissing;
  if (readiness.model_state == ModelState::Invalid) return Refusal::ModelInvalid;
  return std::nullopt;
}

std::string_view refusal_text(Refusal reason, std::string_view language) {
  const bool portuguese = speaks_portuguese(language);
  for (const RefusalTexts& texts : REFUSAL_TEXTS) {
    if (texts.reason == reason) return portuguese ? texts.portuguese : texts.english;
  }
  return {};
}

std::string refusal_notice(AppState& state, Refusal reason, std::string_view language) {
  std::string text(refusal_text(reason, language));
  // The order of the two tests matters: `exchange` runs only for `MicrophoneUnusable`, so other
  // refusals do not use up the single opening. The first such call gets false back and goes on;
  // later ones get true and return the plain text. An opening that fails counts as used too.
  if (reason != Refusal::MicrophoneUnusable || state.mic_settings_opened.exchange(true)) return text;
  if (auto opened = state.services->open_privacy_settings("microphone"); !opened) {
    log::core().warn("abrir ajustes do microfone: {}", opened.error());
    text += ' ';
    text += speaks_portuguese(language) ? SETTINGS_NOT_OPENED_PT : SETTINGS_NOT_OPENED_EN;
  }
  return text;
}

std::string_view recording_text(std::string_view language) {
  return speaks_portuguese(language) ? "Ouvindo sua voz..." : "Listening…";
}

// On a refusal or a failed capture it returns before `dictation_seq` moves, so no number is spent
// and no preview starts.
void start_dictation(const platform::AppHandle& app, const std::shared_ptr<AppState>& state) {
  const std::shared_ptr<const DictationServices> services = state->services;
  const AppConfig config = state->config->get();
  const Readiness readiness = readiness_flags(*state, config, services->permissions());
  if (const std::optional<Refusal> reason = refusal_reason(readiness)) {
    refuse(app, state, *reason, config);
    return;
  }

  const std::string language = state->config->get().language;
  // Shown before the capture is requested, because that call can block this thread while it waits
  // for the worker.
  show_notice(app, state, NoticeState::Recording, recording_text(language), Visibility::ByOverlaySetting);
  // Set once the start is accepted; the listener's post runs on the main thread after this returns.
  auto number = std::make_shared<uint64_t>(0);
  // The capture side holds this callback, so it takes a weak pointer and does not keep the state
  // alive. The post moves the report to the main thread, where `number` is also written, so the
  // shared number needs no lock.
  auto on_cut = [app, weak = std::weak_ptr<AppState>(state), number] {
    app->post([app, weak, number] {
      if (const std::shared_ptr<AppState> current = weak.lock()) show_recording_cut(app, current, *number);
    });
  };
  // The worker's error text goes to the user as it is.
  if (auto started = audio::start_capture(state->audio_commands, {}, std::move(on_cut)); !started) {
    log::core().error("Falha ao iniciar gravação de áudio: {}", started.error());
    state->presenter->show_tooltip(app, started.error());
    show_notice(app, state, NoticeState::Attention, started.error(), Visibility::Always);
    schedule_capsule_reset(app, state, REFUSAL_RESET);
    refresh_status(app, state);
    return;
  }
  refresh_status(app, state);
  // `fetch_add` returns the value before the addition; with the counter at 4, both the counter and
  // `dictation` become 5.
  const uint64_t dictation = state->dictation_seq->fetch_add(1) + 1;
  *number = dictation;
  live_preview_loop({.app = app, .state = state, .engine = state->speech_engine, .dictation = dictation});
}

void stop_dictation(const platform::AppHandle& app, const std::shared_ptr<AppState>& state) {
  // Comes before the wait for the worker, so the preview is already out of date and cannot write
  // over the transcribing notice.
  state->dictation_seq->fetch_add(1);
  // A stop without a recording (the release after a refused start) keeps the refusal on screen
  // instead of covering it with "Transcrevendo..." and a nothing-heard notice, and arms the reset
  // that clears it; a newer notice by then stays.
  if (!state->recording->load()) {
    log::core().info("parar ditado: nenhuma gravação em curso");
    schedule_capsule_reset(app, state, REFUSAL_RESET);
    return;
  }
  show_notice(app, state, NoticeState::Transcribing, "Transcrevendo...", Visibility::Always);
  const auto asked = std::chrono::steady_clock::now();
  // Blocks until the worker hands over the samples or fails; the time it took goes to the debug
  // log.
  auto recording = audio::stop_recording(state->audio_commands);
  log::core().debug("parar ditado: gravação recebida em {}", audio::format_duration(std::chrono::steady_clock::now() - asked));
  if (!recording) {
    // The worker is gone or silent: an error, not a recording of silence.
    show_transcription_error(app, state, recording.error());
    return;
  }
  // Read at the stop, not at the start, so settings changed while recording apply to this
  // dictation.
  const AppConfig config = state->config->get();
  // The samples are moved, so `recording` no longer holds them afterwards.
  run_transcription({.app = app,
                     .state = state,
                     .engine = state->speech_engine,
                     .samples = std::move(recording->samples),
                     .cut_short = recording->cut_short,
                     .auto_paste = config.auto_paste,
                     .spoken_punctuation = config.spoken_punctuation,
                     .improve_phrasing = config.improve_phrasing,
                     .word_replacements = config.word_replacements});
}

void toggle_dictation(const platform::AppHandle& app, const std::shared_ptr<AppState>& state) {
  // A null flag counts as not recording and leads to a start.
  if (state->recording && state->recording->load()) {
    stop_dictation(app, state);
  } else {
    start_dictation(app, state);
  }
}

void dispatch_dictation(const platform::AppHandle& app, const std::shared_ptr<AppState>& state, ShortcutAction action) {
  // The handles are captured by value, which keeps both objects alive until the main thread runs
  // the action.
  app->post([app, state, action] { on_shortcut_action(app, state, action); });
}

void on_shortcut_action(const platform::AppHandle& app, const std::shared_ptr<AppState>& state, ShortcutAction action) {
  if (action == ShortcutAction::Start) {
    log::core().info("Atalho: iniciar ditado");
    start_dictation(app, state);
  } else {
    log::core().info("Atalho: parar ditado");
    stop_dictation(app, state);
  }
}

}  // namespace parlivo
