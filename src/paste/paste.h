#pragma once
// Text insertion: the transcript goes to the clipboard and Control+V pastes it into the focused
// application. The clipboard is not restored afterwards, so the user can paste it again.

#include "platform/keyboard_simulator.h"
#include "platform/shell.h"

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace parlivo::paste {

// Where a paste stopped: the clipboard write (nothing reached the clipboard) or the keystrokes
// (the text is on the clipboard all the same).
enum class PasteFailure { Clipboard, Keystrokes };

// `text` is the user's Portuguese sentence.
struct PasteError {
  PasteFailure kind = PasteFailure::Clipboard;
  std::string text;
};

using PasteResult = std::expected<void, PasteError>;

// Lets the focused application see the clipboard change before the keystrokes arrive.
inline constexpr std::chrono::milliseconds PASTE_DELAY{12};
// How long a worker waits for the main thread to take the clipboard write.
inline constexpr std::chrono::milliseconds MAIN_THREAD_WAIT{2000};

// The platform parts, replaceable in tests.
struct PasteBackends {
  // Threads: main thread only. Its error is the clipboard's own description.
  std::function<std::expected<void, std::string>(std::string_view)> set_clipboard;
  std::function<std::expected<std::unique_ptr<platform::KeyboardSimulator>, std::string>()> make_keyboard;
  std::chrono::milliseconds main_thread_wait = MAIN_THREAD_WAIT;
};

PasteBackends desktop_backends();

// The clipboard writer and the keyboard simulator, which is made on the first paste that gets
// past the clipboard write and then kept. The desktop's dictation services hold the program's
// inserter on the desktop's clipboard and keyboard.
// Threads: callable from any thread. The clipboard is written on the main thread, directly when
// called there; from elsewhere the call blocks up to `main_thread_wait` for it, then for the
// keystrokes. `before_keys`, when given, runs after the pause and right before the keystrokes:
// a caller whose own keys must be up for Control+V to reach the application waits there.
class TextInserter {
 public:
  explicit TextInserter(PasteBackends backends);

  PasteResult paste_text(platform::Shell& shell, std::string_view text, const std::function<void()>& before_keys = {});
  PasteResult set_clipboard_text(platform::Shell& shell, std::string_view text);

 private:
  void init_keyboard();

  PasteBackends backends_;
  std::once_flag keyboard_made_;
  std::mutex keyboard_mutex_;  // one three-key sequence at a time
  std::unique_ptr<platform::KeyboardSimulator> keyboard_;
};

}  // namespace parlivo::paste
