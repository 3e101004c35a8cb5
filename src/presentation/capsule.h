#pragma once
// The capsule window ("overlay") as the native side drives it: the `overlay-state` event to
// every page, and the window placed at the bottom centre of the monitor under the pointer,
// shown without taking the focus, and hidden again.

#include "core/presenter.h"
#include "platform/shell.h"

#include <expected>
#include <string>
#include <string_view>

namespace parlivo {

// The page's names: "recording", "transcribing", "success", "idle"; "pasted", "copied".
std::string_view notice_state_name(NoticeState state);
std::string_view delivery_name(Delivery delivery);

// The event's JSON text: keys in the order of `CapsuleState`, those that are absent left out
// ("placeholder" only when true).
std::string capsule_state_json(const CapsuleState& capsule);

// Sends `overlay-state` to every window; the error is the shell's.
std::expected<void, std::string> emit_capsule_state(platform::Shell& shell, const CapsuleState& capsule);

// Sends the notice; when `seen`, places and shows the capsule. Without a capsule window the
// notice is only logged. Threads: main thread only.
void show_capsule_notice(platform::Shell& shell, const CapsuleState& notice, bool seen);

// Hides the capsule (whether or not it is visible) and sends an empty "idle".
// Threads: main thread only.
void hide_capsule(platform::Shell& shell);

}  // namespace parlivo
