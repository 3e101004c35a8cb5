/*
 * Connects the dictation code to the desktop's permissions, sound, engines, text insertion and key
 * listener, as a table of callables that can be swapped as a whole. It also decides whether a live
 * pass can run.
 */
#include "core/dictation_services.h"

#include "audio/input_library.h"
#include "engine/final_pass.h"
#include "engine/resolution.h"
#include "engine/whisper.h"
#include "paste/paste.h"

#include <filesystem>

namespace parlivo {
DictationServices desktop_dictation_services() {
  // Both text callables hold a copy of this pointer, so they work on one inserter, which lives as
  // long as any copy of them.
  const auto inserter = std::make_shared<paste::TextInserter>(paste::desktop_backends());
  return {
      .permissions = platform_permissions,
      .open_privacy_settings = open_privacy_settings,
      .sound_server_answers = audio::sound_server_answers,
      .input_device_listed = audio::input_device_listed,
      .transcribe = engine::transcribe_audio,
      .live_pass = desktop_live_pass,
      .paste_text = [inserter](platform::Shell& shell, std::string_view text, const std::function<void()>& before_keys) {
        return inserter->paste_text(shell, text, before_keys);
      },
      .set_clipboard_text = [inserter](platform::Shell& shell,
                                       std::string_view text) { return inserter->set_clipboard_text(shell, text); },
      .run_listener =
          [](std::shared_ptr<hotkey::HotkeyBinding> binding, SharedFlag observe, hotkey::HotkeyCallbacks callbacks) {
            hotkey::run_hotkey_listener(std::move(binding), std::move(observe), std::move(callbacks));
          },
  };
}

// An empty result means no pass was made; a failed pass returns an error inside the result.
std::optional<TextResult> desktop_live_pass(const engine::SpeechEngine& engine, std::span<const float> window) {
  const auto path = engine::resolve_live_model(engine);
  if (!path) return std::nullopt;
  std::error_code error;
  // A missing path or a folder gives false here, without an exception.
  if (!std::filesystem::is_regular_file(*path, error)) return std::nullopt;
  return engine::transcribe_whisper(engine, window, engine::Pass::Live);
}

}  // namespace parlivo
