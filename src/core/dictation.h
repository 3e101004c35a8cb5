#pragma once
// The dictation road's start and stop: readiness checks and their notices, Start and Stop to the
// audio worker, the live preview and the transcription task. What it shows goes through the
// state's presenter.

#include "core/app_state.h"
#include "core/readiness.h"
#include "platform/shell.h"

#include <memory>
#include <optional>
#include <string_view>

namespace parlivo {

// Threads: main thread only; waits up to 5 s for the audio worker's answer to Start.
void start_dictation(const platform::AppHandle& app, const std::shared_ptr<AppState>& state);
// A stop while nothing records leaves the refusal of the start on screen and arms its reset.
// Threads: main thread only; waits up to 5 s for the audio worker's answer to Stop.
void stop_dictation(const platform::AppHandle& app, const std::shared_ptr<AppState>& state);
// The tray's "record" entry and `trigger_dictation`: a stop while recording, else a start.
// Threads: main thread only.
void toggle_dictation(const platform::AppHandle& app, const std::shared_ptr<AppState>& state);

// Why a dictation cannot start, in the order the checks are made. `SoundServerGone` and
// `NoInputDevice` stand for an unusable microphone while no sound server answers or no input
// device is listed: nothing was denied then.
enum class Refusal {
  SetupIncomplete,
  MicrophoneUnusable,
  SoundServerGone,
  NoInputDevice,
  ModelsFolderUnusable,
  ModelMissing,
  ModelInvalid
};

// What the capsule says at once when the microphone fails during a recording; the recording
// stays open until its stop, which delivers what came before the failure.
inline constexpr std::string_view MICROPHONE_STOPPED =
    "O microfone parou de gravar. O que você disser agora não será gravado.";

// The first reason that applies, none when dictation may start.
std::optional<Refusal> refusal_reason(const Readiness& readiness);

std::string_view refusal_text(Refusal reason, std::string_view language);

// The refusal's text as the user reads it. At the first microphone refusal of a run the desktop's
// sound settings are opened; when they cannot be, the text says so (the cause goes to the log).
// Threads: any.
std::string refusal_notice(AppState& state, Refusal reason, std::string_view language);

std::string_view recording_text(std::string_view language);

// What the dictation key asks for.
enum class ShortcutAction { Start, Stop };

// The key listener's start and stop: posts `on_shortcut_action` and returns at once.
// Threads: any (the key listener thread).
void dispatch_dictation(const platform::AppHandle& app, const std::shared_ptr<AppState>& state, ShortcutAction action);
// Threads: main thread only.
void on_shortcut_action(const platform::AppHandle& app, const std::shared_ptr<AppState>& state, ShortcutAction action);

}  // namespace parlivo
