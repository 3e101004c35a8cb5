#pragma once
// A worker's way to have the main thread do something and wait for its result.

#include "platform/shell.h"

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace parlivo::commands {

// The answer when the posted task was dropped without running (the main loop ended).
inline constexpr std::string_view CLOSED_CHANNEL_TEXT = "receiving on a closed channel";
inline constexpr std::string_view MAIN_THREAD_TIMEOUT_TEXT = "a main thread não respondeu a tempo";

// Posts `task` to the main thread and waits for its result: without a limit, or up to `limit`.
// Threads: any; on the main thread the task runs at once, whatever the shell's `post` does there.
template <class T>
std::expected<T, std::string> call_on_main_thread(platform::Shell& shell, std::function<T()> task,
                                                  std::optional<std::chrono::milliseconds> limit = std::nullopt) {
  struct Pending {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<T> value;
    bool closed = false;
  };
  // Dropped with the posted closure: when that happens before the task ran, the wait ends.
  struct Closer {
    std::shared_ptr<Pending> pending;
    ~Closer() {
      std::scoped_lock lock(pending->mutex);
      if (!pending->value) pending->closed = true;
      pending->done.notify_all();
    }
  };
  if (shell.on_main_thread()) return task();
  auto pending = std::make_shared<Pending>();
  {
    auto closer = std::make_shared<Closer>();
    closer->pending = pending;
    shell.post([closer, task = std::move(task)] {
      T value = task();
      std::scoped_lock lock(closer->pending->mutex);
      closer->pending->value = std::move(value);
      closer->pending->done.notify_all();
    });
  }
  std::unique_lock lock(pending->mutex);
  auto answered = [&] { return pending->value.has_value() || pending->closed; };
  if (limit) {
    if (!pending->done.wait_for(lock, *limit, answered)) return std::unexpected(std::string(MAIN_THREAD_TIMEOUT_TEXT));
  } else {
    pending->done.wait(lock, answered);
  }
  if (!pending->value) return std::unexpected(std::string(CLOSED_CHANNEL_TEXT));
  return std::move(*pending->value);
}

}  // namespace parlivo::commands
