#pragma once
// The dictation-key listener: a thread that watches every key of the desktop and turns the
// configured key into dictation starts, stops and (in observe mode) probes.

#include "base/shared_cell.h"
#include "hotkey/hotkey_binding.h"
#include "platform/global_input.h"

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace parlivo::hotkey {

// What the listener reports, each called on the listener thread. The first three only post work
// to the main thread; `on_listener_state` tells whether the listener is active (true once at the
// start, false once at the end); `on_key_down` tells when the configured key goes down (true)
// and up again (false), in every mode, so that no keystroke is sent while it is held; it may
// be left empty.
struct HotkeyCallbacks {
  std::function<void()> on_start;
  std::function<void()> on_stop;
  std::function<void()> on_probe;
  std::function<void(bool)> on_listener_state;
  std::function<void(bool)> on_key_down;
};

// The key state of one listener thread.
// Threads: used on that thread only.
struct KeyListenerState {
  std::shared_ptr<HotkeyBinding> hotkey;
  SharedFlag hotkey_observe;
  HotkeyCallbacks callbacks;
  platform::KeyIdentity last_key = platform::KeyIdentity::Other;  // the key configured at the previous event
  bool held = false;     // the configured key is down, as far as the listener has seen
  bool active = false;   // a dictation started by the key is running
  bool down = false;     // the configured key is physically down, observe mode included
};

// Whether an event of `key` is the configured key `configured` (MetaRight takes either logo key).
bool key_matches(platform::KeyIdentity configured, platform::KeyIdentity key);

// Decides, for one key or mouse event, whether a dictation starts or stops or a probe is due.
void on_key_event(KeyListenerState& state, const platform::InputEvent& event);

// Delivers every desktop event to the callback until the source ends; an error ends it early.
using InputSource = std::function<std::expected<void, std::string>(const platform::InputCallback&)>;

// The X11 source; it ends when `stop` is requested.
InputSource x11_input_source(std::stop_token stop = {});

// The body of the listener thread: reports itself active, feeds every event to `on_key_event`
// until the source ends, logs a failure, and reports itself ended.
// Threads: blocks until the source ends; runs on a thread of its own.
void run_hotkey_listener(std::shared_ptr<HotkeyBinding> hotkey, SharedFlag hotkey_observe, HotkeyCallbacks callbacks,
                         const InputSource& source = x11_input_source());

}  // namespace parlivo::hotkey
