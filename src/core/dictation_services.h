#pragma once
// What the dictation road needs beyond the shell and the audio worker: the permissions, the
// engines, text insertion and the key listener's body. A run's state holds the ones it uses
// (`AppState::services`): the program the desktop's, a test its own.

#include "core/permissions.h"
#include "engine/speech_engine.h"
#include "hotkey/hotkey_listener.h"
#include "paste/paste.h"
#include "platform/shell.h"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace parlivo {

using TextResult = std::expected<std::string, std::string>;
using Delivered = paste::PasteResult;

struct DictationServices {
  std::function<std::vector<PermissionStatus>()> permissions;
  std::function<std::expected<void, std::string>(std::string_view id)> open_privacy_settings;
  // Whether the sound server takes a session: without one nothing was denied, it is just gone.
  std::function<bool()> sound_server_answers;
  // The final pass: text (empty when no speech was found) or the user's error text.
  std::function<TextResult(const engine::SpeechEngine&, std::span<const float>)> transcribe;
  // The live pass over a window that passed the length and level gates; none when no Whisper
  // file serves the live preview.
  std::function<std::optional<TextResult>(const engine::SpeechEngine&, std::span<const float>)> live_pass;
  // A paste calls `before_keys` (when given) between the clipboard write and the keystrokes.
  std::function<Delivered(platform::Shell&, std::string_view, const std::function<void()>& before_keys)> paste_text;
  std::function<Delivered(platform::Shell&, std::string_view)> set_clipboard_text;
  // The key listener thread's body (it blocks until the listener ends).
  std::function<void(std::shared_ptr<hotkey::HotkeyBinding>, SharedFlag, hotkey::HotkeyCallbacks)> run_listener;
};

// The desktop's services; they paste through a text inserter of their own.
DictationServices desktop_dictation_services();

// The desktop's live pass: the live model when it is a Whisper file.
std::optional<TextResult> desktop_live_pass(const engine::SpeechEngine& engine, std::span<const float> window);

}  // namespace parlivo
