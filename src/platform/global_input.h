#pragma once
// The desktop-wide key and mouse events the dictation-key listener watches. Events are
// observed only: nothing is grabbed, so every key still reaches the focused application.

#include <cstdint>
#include <expected>
#include <functional>
#include <stop_token>
#include <string>

namespace parlivo::platform {

// Named apart from Xlib's event macros (KeyPress...), which would rewrite these names.
enum class InputKind { KeyDown, KeyUp, ButtonDown, ButtonUp, Move, Wheel };

// The keys a dictation key can be; every other key is `Other`.
enum class KeyIdentity { Other, AltGr, ControlRight, F8, MetaLeft, MetaRight };

struct InputEvent {
  InputKind kind = InputKind::Move;
  KeyIdentity key = KeyIdentity::Other;  // key events only
};

using InputCallback = std::function<void(const InputEvent&)>;

// The identity of the key that produces `keysym` at its first level. Right Alt counts as
// AltGr whether the layout gives it ISO_Level3_Shift or Alt_R.
KeyIdentity key_identity_from_keysym(std::uint64_t keysym);

// Threads: blocks the calling thread until `stop` is requested or the connection fails.
// On its own X connection, calls `on_event` on the calling thread for every raw key, button
// and pointer motion event of the desktop until `stop` is requested (then it returns
// success). A key pressed again before its release came is released first: raw events carry no
// auto-repeat, so that press is a new one. Errors: no display, no XInput 2 on the server, the
// selection refused, or the connection lost; each ends the call, never the process.
std::expected<void, std::string> listen_x11_input(const InputCallback& on_event, std::stop_token stop = {});

}  // namespace parlivo::platform
