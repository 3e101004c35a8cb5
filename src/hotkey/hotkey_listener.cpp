/*
 * Turns a stream of desktop input events into dictation starts, stops and probes. The listener
 * loop keeps the key state on its own stack and passes each event from the source to the handler,
 * which rereads the shared binding every time, so a changed setting takes effect at the next
 * event. Within that state, `held` filters auto-repeat, `active` remembers a running dictation,
 * and `down` follows the physical key for its own callback.
 */
#include "hotkey/hotkey_listener.h"

#include "base/log.h"

namespace parlivo::hotkey {

using platform::InputKind;
using platform::KeyIdentity;

bool key_matches(KeyIdentity configured, KeyIdentity key) {
  return key == configured || (configured == KeyIdentity::MetaRight && key == KeyIdentity::MetaLeft);
}

namespace {

// Reports a change of the key's physical state; a listener without `on_key_down` keeps it only.
void set_down(KeyListenerState& state, bool down) {
  // The callback runs only when the stored value really changes, so auto-repeated presses are not
  // reported again.
  if (std::exchange(state.down, down) != down && state.callbacks.on_key_down) state.callbacks.on_key_down(down);
}

}  // namespace

void on_key_event(KeyListenerState& state, const platform::InputEvent& event) {
  const KeyIdentity configured = state.hotkey->key.load();
  const bool push_to_talk = state.hotkey->push_to_talk.load();

  // A new key ends what the old one started, at whatever event comes first, mouse included.
  if (state.last_key != configured) {
    state.last_key = configured;
    state.held = false;
    set_down(state, false);
    if (std::exchange(state.active, false)) state.callbacks.on_stop();
  }

  const bool press = event.kind == InputKind::KeyDown;
  if (!press && event.kind != InputKind::KeyUp) return;
  if (!key_matches(configured, event.key)) return;
  const bool observing = state.hotkey_observe->load();
  set_down(state, press);

  if (press) {
    if (observing) {
      state.callbacks.on_probe();
    } else if (!state.held) {  // a press while held is the key's auto-repeat
      state.held = true;
      // In toggle mode the first press finds `active` false and starts, the next finds it true and
      // stops; with push-to-talk each new press starts.
      if (push_to_talk || !state.active) {
        state.active = true;
        state.callbacks.on_start();
      } else {
        state.active = false;
        state.callbacks.on_stop();
      }
    }
    return;
  }
  if (observing) return;
  if (push_to_talk && state.held) {
    state.held = false;
    state.active = false;
    state.callbacks.on_stop();
  } else {
    // A toggle release only clears `held`, so that the next press counts as new; the dictation
    // runs on.
    state.held = false;
  }
}

InputSource x11_input_source(std::stop_token stop) {
  return [stop](const platform::InputCallback& on_event) { return platform::listen_x11_input(on_event, stop); };
}

void run_hotkey_listener(std::shared_ptr<HotkeyBinding> hotkey, SharedFlag hotkey_observe, HotkeyCallbacks callbacks,
                         const InputSource& source) {
  log::hotkey().info("Iniciando escuta do atalho de ditado...");
  KeyListenerState state;
  state.hotkey = std::move(hotkey);
  state.hotkey_observe = std::move(hotkey_observe);
  state.callbacks = std::move(callbacks);
  log::hotkey().info("Escuta do atalho de ditado ativa.");
  state.callbacks.on_listener_state(true);
  // The callback refers to the local `state`, so a source must not call it after returning.
  if (auto listened = source([&state](const platform::InputEvent& event) { on_key_event(state, event); }); !listened)
    log::hotkey().error("Falha na escuta do atalho de ditado: {}", listened.error());
  state.callbacks.on_listener_state(false);
}

}  // namespace parlivo::hotkey
