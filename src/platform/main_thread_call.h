#pragma once
// A worker's way to have the main thread do something and wait for its result: the one helper
// for every such round trip (the clipboard write of a paste, a page command's desktop prompt).
//
//   auto shown = platform::call_on_main_thread<bool>(shell, [] { return show_prompt(); });
//   if (!shown) log(platform::main_thread_miss_text(shown.error()));

#include "platform/shell.h"

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace parlivo::platform {

// Why a call brought no result.
enum class MainThreadMiss {
  Closed,  // the task was dropped without running: the main loop ended
  Late,    // the task had not begun when the limit passed
};

// The text of a miss where it leaves the program.
constexpr std::string_view main_thread_miss_text(MainThreadMiss miss) {
  return miss == MainThreadMiss::Closed ? "receiving on a closed channel" : "a main thread não respondeu a tempo";
}

// How long the worker waits for the task to begin; once begun, it waits until the task is done.
struct MainThreadWait {
  // None: as long as it takes.
  std::optional<std::chrono::milliseconds> limit = std::nullopt;
  // A task that had not begun by the limit never runs, so a caller told it failed is not
  // overtaken by a late success; otherwise it still runs when the main thread comes to it.
  bool drop_when_late = false;
};

// Posts `task` to the main thread and waits for its result as `wait` says.
// Threads: any; on the main thread the task runs at once, whatever the shell's `post` does there.
template <class T>
std::expected<T, MainThreadMiss> call_on_main_thread(Shell& shell, std::function<T()> task, MainThreadWait wait = {}) {
  if (shell.on_main_thread()) return task();

  enum class Stage { Waiting, Running, Done, Dropped, Abandoned };
  struct Call {
    std::mutex mutex;
    std::condition_variable changed;
    Stage stage = Stage::Waiting;
    std::optional<T> result;
  };
  // Destroyed with the posted closure: when that happens before the task began, the wait ends.
  struct Closer {
    std::shared_ptr<Call> call;
    ~Closer() {
      std::scoped_lock lock(call->mutex);
      if (call->stage == Stage::Waiting) call->stage = Stage::Dropped;
      call->changed.notify_all();
    }
  };
  auto call = std::make_shared<Call>();
  {
    auto closer = std::make_shared<Closer>();
    closer->call = call;
    shell.post([closer, task = std::move(task)] {
      Call& posted = *closer->call;
      {
        std::scoped_lock lock(posted.mutex);
        if (posted.stage == Stage::Abandoned) return;
        posted.stage = Stage::Running;
      }
      T value = task();
      std::scoped_lock lock(posted.mutex);
      posted.result = std::move(value);
      posted.stage = Stage::Done;
      posted.changed.notify_all();
    });
  }

  std::unique_lock lock(call->mutex);
  const auto begun = [&] { return call->stage != Stage::Waiting; };
  if (!wait.limit) {
    call->changed.wait(lock, begun);
  } else if (!call->changed.wait_for(lock, *wait.limit, begun)) {
    if (wait.drop_when_late) call->stage = Stage::Abandoned;
    return std::unexpected(MainThreadMiss::Late);
  }
  call->changed.wait(lock, [&] { return call->stage == Stage::Done || call->stage == Stage::Dropped; });
  if (call->stage == Stage::Dropped) return std::unexpected(MainThreadMiss::Closed);
  return std::move(*call->result);
}

}  // namespace parlivo::platform
