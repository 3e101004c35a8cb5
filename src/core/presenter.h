#pragma once
// What the core shows the user, and the one way it reaches the tray, the capsule's notices and
// the windows. The core (dictation, transcription, notices, readiness, the commands) decides; an
// implementation of `Presenter` shows. `run` wires the desktop's (the tray, the capsule and the
// windows together, desktop_presenter.h); tests wire their own or the same over a fake shell.
// What the pages are told as it happens (the capture's levels, the live preview beside the
// notice, download and update news) takes the other way out, the page port (page_port.h).
//
// Threads: main thread only, but for `show_update_entry`, which any thread may call.

#include "platform/shell.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace parlivo {

// What a notice says of the dictation. `Attention` carries an attention or error message and
// `Idle` nothing; the pages know both as "idle", and show the one with a text as a message.
enum class NoticeState { Recording, Transcribing, Success, Attention, Idle };
// How a delivered transcript reached the user: pasted into the focused application, or only
// left on the clipboard.
enum class Delivery { Pasted, Copied };

// What the pages are told of a notice (capsule.h writes its JSON). `delivery` only labels a
// `Success`; `note` is a remark on it, such as a recording that was cut short; both are left out
// when absent. `placeholder`: the text only holds the place of what is to be said ("Ouvindo sua
// voz...", "Transcrevendo..."), it is no transcript.
struct CapsuleState {
  NoticeState state = NoticeState::Idle;
  std::string text;
  std::optional<Delivery> delivery;
  std::optional<std::string> note;
  bool placeholder = false;
};

// The status of dictation as the tray shows it (readiness.h chooses it); the code is kept in
// `AppState::tray_status`, 0 meaning nothing shown yet.
enum class TrayStatus : uint8_t {
  None = 0,
  SetupIncomplete = 1,
  MicrophoneOff = 2,
  ModelMissing = 3,
  ModelInvalid = 4,
  RegisteringKey = 5,
  KeyUnavailable = 6,
  RecordByMenu = 7,
  Listening = 8,
  Ready = 9,
  ModelsFolderUnusable = 10,
  NoInputDevice = 11,
};

class Presenter {
 public:
  virtual ~Presenter() = default;
  // The status the core worked out: its label in the tray's status entry, its explanation as
  // the tooltip.
  virtual void status_changed(const platform::AppHandle& app, TrayStatus status) = 0;
  // The tray's tooltip; nothing without a tray.
  virtual void show_tooltip(const platform::AppHandle& app, std::string_view text) = 0;
  // Sends the notice to every page; when `seen`, places and shows the capsule without taking
  // the focus.
  virtual void show_notice(const platform::AppHandle& app, const CapsuleState& notice, bool seen) = 0;
  // Hides the capsule and tells the pages "idle" with no text.
  virtual void reset_notice(const platform::AppHandle& app) = 0;
  // The settings window brought to the front (the onboarding while that is pending), or the
  // onboarding window centred and shown.
  virtual void open_window(const platform::AppHandle& app, platform::SetupWindow window) = 0;
  // Hides the onboarding window once the onboarding is over; nothing when it was never made.
  virtual void close_onboarding(const platform::AppHandle& app) = 0;
  // The text of the tray's "update" entry. Threads: any.
  virtual void show_update_entry(std::string text) = 0;
};

// Shows nothing: what a state has until its presentation is wired.
std::shared_ptr<Presenter> quiet_presenter();

}  // namespace parlivo
