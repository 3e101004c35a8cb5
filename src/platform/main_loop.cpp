/*
 * Carries std::function tasks through GLib's C callbacks, to the main loop or to worker threads.
 * Each task is moved to the heap, since it outlives the call that queues it, and is deleted after
 * it has run.
 */
#include "platform/main_loop.h"

#include <glib.h>

#include <algorithm>
#include <utility>

namespace parlivo::platform {
namespace {

using Task = std::function<void()>;

gboolean run_task_once(gpointer data) {
  (*static_cast<Task*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) { delete static_cast<Task*>(data); }

// One pool for the process, never freed: its workers may still run when the shell is gone.
GThreadPool* blocking_pool() {
  static GThreadPool* pool = [] {
    constexpr int MOST_WORKERS = 64;
    // With 64 tasks running, further ones wait in the pool's queue.
    return g_thread_pool_new(
        [](gpointer data, gpointer) {
          (*static_cast<Task*>(data))();
          delete static_cast<Task*>(data);
        },
        nullptr, MOST_WORKERS, FALSE, nullptr);
  }();
  return pool;
}

}  // namespace

// Default priority instead of the lower idle one, so redraws and other events do not hold tasks
// back.
void queue_on_main_loop(Task task) { g_idle_add_full(G_PRIORITY_DEFAULT, run_task_once, new Task(std::move(task)), delete_task); }

void queue_on_main_loop_after(std::chrono::milliseconds delay, Task task) {
  // A negative delay becomes 0; cast directly, -5 ms would wait 4294967291 ms.
  const auto interval = static_cast<guint>(std::max<std::chrono::milliseconds::rep>(delay.count(), 0));
  g_timeout_add_full(G_PRIORITY_DEFAULT, interval, run_task_once, new Task(std::move(task)), delete_task);
}

void run_on_blocking_pool(Task task) { g_thread_pool_push(blocking_pool(), new Task(std::move(task)), nullptr); }

}  // namespace parlivo::platform
