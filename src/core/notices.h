#pragma once
// Notices as the core decides them: what the capsule is to show of a dictation and whether it is
// to be seen, the timed reset that clears it again, and the status of the tray with its
// one-time notice when the dictation key becomes unavailable. Showing them is the presenter's
// (presenter.h).

#include "core/app_state.h"
#include "core/presenter.h"
#include "core/readiness.h"
#include "platform/shell.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

namespace parlivo {

// Whether a notice brings up the capsule: always, or only when `show_overlay` is on.
enum class Visibility { Always, ByOverlaySetting };

// Always sends the notice to the pages; the capsule shows it as `visibility` says.
// Threads: main thread only.
void show_notice(const platform::AppHandle& app, const std::shared_ptr<AppState>& state, NoticeState notice_state,
                 std::string_view text, Visibility visibility, std::optional<Delivery> delivery = std::nullopt,
                 std::optional<std::string_view> note = std::nullopt);

// After `delay`, posts `reset_capsule` to the main thread. Returns at once. A reset armed before
// a newer notice was shown leaves that notice alone and only refreshes the status.
// Threads: any.
void schedule_capsule_reset(const platform::AppHandle& app, const std::shared_ptr<AppState>& state,
                            std::chrono::milliseconds delay);

// Hides the capsule, sends an empty "idle" and refreshes the status; the timers armed before it
// then leave the capsule alone. Threads: main thread only.
void reset_capsule(const platform::AppHandle& app, const std::shared_ptr<AppState>& state);

// The program's "state changed": works the status out from the live state and tells the
// presenter; the key-unavailable notice on entering that status. Threads: main thread only.
void refresh_status(const platform::AppHandle& app, const std::shared_ptr<AppState>& state);

// The last steps of `refresh_status` once the readiness is known. Threads: main thread only.
void apply_status(const platform::AppHandle& app, const std::shared_ptr<AppState>& state, const Readiness& readiness,
                  std::string_view language);

}  // namespace parlivo
