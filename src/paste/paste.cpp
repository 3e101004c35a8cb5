#include "paste/paste.h"

#include "base/log.h"
#include "platform/clipboard.h"
#include "platform/main_thread_call.h"

#include <thread>

namespace parlivo::paste {

PasteBackends desktop_backends() {
  return {platform::set_gtk_clipboard_text, platform::make_xtest_keyboard, MAIN_THREAD_WAIT};
}

TextInserter::TextInserter(PasteBackends backends) : backends_(std::move(backends)) {}

PasteResult TextInserter::set_clipboard_text(platform::Shell& shell, std::string_view text) {
  if (text.empty()) return {};
  // A write that has not begun within the wait never happens, so a caller told "failed" is not
  // overtaken by a late success; once begun, it is one short exchange with the X server.
  using Result = std::expected<void, std::string>;
  auto called = platform::call_on_main_thread<Result>(
      shell, [set = backends_.set_clipboard, copy = std::string(text)] { return set(copy); },
      {.limit = backends_.main_thread_wait, .drop_when_late = true});
  const Result written = called.value_or(Result(std::unexpected(std::string(platform::CLIPBOARD_HELD_TEXT))));
  if (!written)
    return std::unexpected(
        PasteError{PasteFailure::Clipboard, "Falha ao definir texto na área de transferência: " + written.error()});
  return {};
}

void TextInserter::init_keyboard() {
  auto made = backends_.make_keyboard();
  if (!made) {
    log::paste().warn("Teclado virtual indisponível: {}", made.error());
    return;
  }
  keyboard_ = std::move(*made);
}

PasteResult TextInserter::paste_text(platform::Shell& shell, std::string_view text,
                                     const std::function<void()>& before_keys) {
  if (text.empty()) return {};
  if (auto copied = set_clipboard_text(shell, text); !copied) return copied;
  std::this_thread::sleep_for(PASTE_DELAY);
  std::call_once(keyboard_made_, [this] { init_keyboard(); });
  // Outside the keyboard's lock: the wait may be long, and other pastes must not queue behind it.
  if (before_keys) before_keys();

  using platform::KeyDirection;
  using platform::SimulatedKey;
  std::string failure;
  {
    std::scoped_lock lock(keyboard_mutex_);
    if (!keyboard_) return std::unexpected(PasteError{PasteFailure::Keystrokes, "Teclado virtual não inicializado"});
    // Control is released whatever happened to V, so it is never left down.
    for (auto [key, direction] : {std::pair{SimulatedKey::Control, KeyDirection::Press},
                                  std::pair{SimulatedKey::V, KeyDirection::Click},
                                  std::pair{SimulatedKey::Control, KeyDirection::Release}}) {
      if (auto sent = keyboard_->key(key, direction); !sent && failure.empty()) failure = sent.error();
    }
  }
  // The text is on the clipboard all the same; the caller reports it as copied.
  if (!failure.empty()) return std::unexpected(PasteError{PasteFailure::Keystrokes, "Falha ao simular Control+V: " + failure});
  log::paste().info("Texto colado com sucesso na aplicação ativa.");
  return {};
}

}  // namespace parlivo::paste
