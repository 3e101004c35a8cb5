#pragma once
// The transcription task: the final pass over a finished recording, post-processing, delivery
// by paste or clipboard, and the one notice that tells the user how it went. Outcomes wait in
// the state's delivery line and go out in the order of their stops.

#include "core/app_state.h"
#include "core/dictation_services.h"
#include "core/presenter.h"
#include "platform/shell.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlivo {

inline constexpr std::chrono::milliseconds SUCCESS_RESET{5200};
inline constexpr std::chrono::milliseconds NOTHING_HEARD_RESET{2400};
inline constexpr std::chrono::milliseconds ERROR_RESET{4200};
inline constexpr std::string_view NOTHING_HEARD = "Não ouvi nada. Fale mais perto do microfone.";
// The remark on a text whose recording the microphone's failure cut short.
inline constexpr std::string_view RECORDING_CUT = "Gravação cortada: o microfone parou no meio do ditado.";
inline constexpr std::string_view NOTHING_BEFORE_CUT = "O microfone parou e não ouvi nada antes disso.";
// A dictation key seen down this long with no recording on counts as released for a waiting
// paste: its key-up went elsewhere (another program grabbed the keyboard, the key was changed
// while held), and the text would otherwise wait for the next press.
inline constexpr std::chrono::milliseconds KEY_UP_MISSED_AFTER{3000};

// What `stop_dictation` hands to the task; the delivery settings are copied at stop time.
struct TranscriptionJob {
  platform::AppHandle app;
  std::shared_ptr<AppState> state;
  engine::SpeechEngine engine;
  std::vector<float> samples;
  bool cut_short = false;  // the device failed during the recording
  bool auto_paste = true;
  bool spoken_punctuation = true;
  bool improve_phrasing = false;
  std::vector<WordReplacement> word_replacements;
};

// How a delivery went. `clipboard_failed` means the text is not on the clipboard either.
struct DeliveryNotice {
  std::string text;
  Delivery delivery = Delivery::Pasted;
  std::optional<std::string> warning;
  bool clipboard_failed = false;
  bool cut_short = false;  // the text is what came before the microphone failed
};

// Takes the job's turn in the delivery line, runs the job on a worker of the blocking pool and
// posts its outcome to the main thread. Returns at once. Threads: main thread only.
void run_transcription(TranscriptionJob job);

// Sends out the outcomes whose turn has come, one delivery at a time. Threads: main thread only.
void deliver_next(const platform::AppHandle& app, const std::shared_ptr<AppState>& state);

// Pastes or copies the final text; a paste's keystrokes wait for `before_keys` (see
// `DictationServices::paste_text`). Threads: any but the main thread; blocks for the clipboard
// and the keystrokes.
DeliveryNotice deliver_text(platform::Shell& shell, const DictationServices& services, std::string text, bool auto_paste,
                            const std::function<void()>& before_keys = {});

// "text", then " — warning" and " — " with the cut-short remark when they apply.
std::string delivery_tooltip(const DeliveryNotice& notice);

// Threads: main thread only.
void show_delivery_notice(const platform::AppHandle& app, const std::shared_ptr<AppState>& state,
                          const DeliveryNotice& notice);
// `cut_short`: the microphone failed, so "speak closer" would be the wrong advice.
void notify_nothing_heard(const platform::AppHandle& app, const std::shared_ptr<AppState>& state, bool cut_short = false);
void show_transcription_error(const platform::AppHandle& app, const std::shared_ptr<AppState>& state,
                              const std::string& message);

}  // namespace parlivo
