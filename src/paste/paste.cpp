#include "paste/paste.h"

#include "base/log.h"
#include "platform/clipboard.h"

#include <condition_variable>
#include <optional>
#include <thread>

namespace parlivo::paste {
namespace {

using Result = std::expected<void, std::string>;

// Runs `task` on the main thread and waits at most `wait` for it to begin. A task that has not
// begun by then never runs, so a caller told "failed" is not overtaken by a late success.
std::optional<Result> run_on_main_thread(platform::Shell& shell, std::function<Result()> task,
                                     std::chrono::milliseconds wait) {
  if (shell.on_main_thread()) return task();

  enum class Stage { Waiting, Running, Done, Abandoned };
  struct Call {
    std::mutex mutex;
    std::condition_variable changed;
    Stage stage = Stage::Waiting;
    std::optional<Result> result;
  };
  auto call = std::make_shared<Call>();
  shell.post([call, task = std::move(task)] {
    {
      std::scoped_lock lock(call->mutex);
      if (call->stage == Stage::Abandoned) return;
      call->stage = Stage::Running;
    }
    Result result = task();
    std::scoped_lock lock(call->mutex);
    call->result = std::move(result);
    call->stage = Stage::Done;
    call->changed.notify_all();
  });

  std::unique_lock lock(call->mutex);
  if (!call->changed.wait_for(lock, wait, [&] { return call->stage != Stage::Waiting; })) {
    call->stage = Stage::Abandoned;
    return std::nullopt;
  }
  // Once begun, a clipboard write is one short exchange with the X server.
  call->changed.wait(lock, [&] { return call->stage == Stage::Done; });
  return std::move(call->result);
}

}  // namespace

PasteBackends desktop_backends() {
  return {platform::set_gtk_clipboard_text, platform::make_xtest_keyboard, MAIN_THREAD_WAIT};
}

TextInserter::TextInserter(PasteBackends backends) : backends_(std::move(backends)) {}

PasteResult TextInserter::set_clipboard_text(platform::Shell& shell, std::string_view text) {
  if (text.empty()) return {};
  auto written = run_on_main_thread(
      shell, [set = backends_.set_clipboard, copy = std::string(text)] { return set(copy); }, backends_.main_thread_wait);
  if (!written) written = std::unexpected(platform::CLIPBOARD_HELD_TEXT);
  if (!*written)
    return std::unexpected(
        PasteError{PasteFailure::Clipboard, "Falha ao definir texto na área de transferência: " + written->error()});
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
