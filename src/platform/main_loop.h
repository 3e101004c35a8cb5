#pragma once
// The GLib main loop's queue and the process's blocking pool, beneath the GTK shell's `post`,
// `post_after` and `spawn_blocking`.
// Threads: any thread.

#include <chrono>
#include <functional>

namespace parlivo::platform {

// Queues `task` on the default main context. Unlike g_main_context_invoke, this never runs the
// task on a worker that happens to find the context unowned (before the loop starts).
void queue_on_main_loop(std::function<void()> task);

// Queues `task` on the default main context once `delay` has passed (monotonic clock).
void queue_on_main_loop_after(std::chrono::milliseconds delay, std::function<void()> task);

// Runs `task` on a worker of the process's one blocking pool.
void run_on_blocking_pool(std::function<void()> task);

}  // namespace parlivo::platform
