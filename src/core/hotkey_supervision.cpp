/*
 * Keeps at most one current key listener and carries its reports into the shared state and to the
 * main thread. A periodic refresh calls the spawn again, which does nothing while a listener runs
 * and starts a new one after the last has ended. Generation numbers separate the current listener
 * from earlier ones.
 */
#include "core/hotkey_supervision.h"

#include "base/log.h"
#include "core/dictation.h"
#include "core/dictation_services.h"
#include "core/notices.h"
#include "core/page_port.h"

#include <thread>

namespace parlivo {

void spawn_hotkey_listener(const platform::AppHandle& app, const std::shared_ptr<AppState>& state) {
  if (state->key_registered->load() || state->listener_running->load()) return;
  // Two callers may both pass the test above; `exchange` lets just one of them through.
  if (state->listener_running->exchange(true)) return;
  const uint64_t generation = state->listener_generation.fetch_add(1) + 1;
  hotkey::HotkeyCallbacks callbacks{
      .on_start = [app, state] { dispatch_dictation(app, state, ShortcutAction::Start); },
      .on_stop = [app, state] { dispatch_dictation(app, state, ShortcutAction::Stop); },
      .on_probe = [app, state] { app->post([state] { report_key_probe(*state); }); },
      .on_listener_state = [app, state, generation](bool started) { on_listener_state(app, state, generation, started); },
      .on_key_down = [state](bool down) { set_dictation_key_down(*state, down); },
  };
  // Nobody joins the listener: it ends on its own, and the periodic refresh replaces it.
  std::thread(state->services->run_listener, state->hotkey_binding, state->hotkey_observe, std::move(callbacks))
      .detach();
}

void on_listener_state(const platform::AppHandle& app, const std::shared_ptr<AppState>& state, uint64_t generation,
                       bool started) {
  // A late report from listener 1 is ignored once listener 2 exists, so it cannot clear the flags
  // of its successor.
  if (state->listener_generation.load() != generation) return;
  state->key_registered->exchange(started);
  if (!started) {
    // Lowering this flag is what allows the next spawn.
    state->listener_running->exchange(false);
    // An ended listener sees no release: a key it saw down must not hold pastes back for good.
    set_dictation_key_down(*state, false);
  }
  app->post([app, state] { refresh_status(app, state); });
}

void set_dictation_key_down(AppState& state, bool down) {
  state.dictation_key_down->store(down);
  // Wakes threads that wait on the flag; the store has to come first, or they would see the old
  // value and sleep again.
  state.dictation_key_down->notify_all();
}

void report_key_probe(const AppState& state) {
  log::core().info("Atalho: tecla reconhecida no teste.");
  state.pages->key_probed({});
}

void refresh_listener_and_status(const platform::AppHandle& app, const std::shared_ptr<AppState>& state) {
  spawn_hotkey_listener(app, state);
  refresh_status(app, state);
}

}  // namespace parlivo
