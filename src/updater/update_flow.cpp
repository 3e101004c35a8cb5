// The flow of the tray's "update" entry; its steps go to the caller's `UpdateOutlet`.

#include "base/log.h"
#include "updater/update_turn.h"
#include "updater/updater.h"

#include <memory>

namespace parlivo::updater {

namespace {

// `status` only supplies the version in the first message; the result of `install_in_turn` decides
// how the flow ends, and it may differ from what was shown before.
void install(const platform::AppHandle& app, UpdateOutlet& pages, const UpdaterSettings& settings,
             const UpdateFlowHooks& hooks, const UpdateStatus& status, HeldTurn& turn) {
  pages.update_flow_step({.state = UpdateFlowState::Downloading, .message = "Baixando v" + status.latest_version + "…"});
  auto installed = install_in_turn(app, pages, settings, turn);
  if (installed && installed->update_available) return;  // the installer has handed up "restarting"
  if (installed) {
    // The installer's fresh check found no update after all: that check ends the download.
    hooks.show_entry_text(update_entry_text(*installed));
    pages.update_checked(*installed);
    return;
  }
  log::tray().warn("Instalar atualização: {}", installed.error());
  pages.update_flow_step({.state = UpdateFlowState::Error, .message = installed.error()});
  // Handed to `post` and not called here, because this runs on a pool worker.
  app->post(hooks.show_settings);
}

// Runs on a worker of the blocking pool.
void run_flow(const platform::AppHandle& app, UpdateOutlet& pages, const UpdaterSettings& settings,
              const UpdateFlowHooks& hooks, HeldTurn& turn) {
  // A known update is used whatever its age, which goes straight to the download. A cached status
  // without an update is not enough: a release may have come out since, so the check below is
  // forced.
  if (auto cached = cached_update_status(*settings.cache); cached && cached->update_available) {
    pages.update_checked(*cached);
    install(app, pages, settings, hooks, *cached, turn);
    return;
  }
  auto checked = check_updates(true, settings);
  if (!checked) {
    log::tray().warn("Verificar atualizações: {}", checked.error());
    pages.update_flow_step({.state = UpdateFlowState::Error, .message = checked.error()});
    app->post(hooks.show_settings);
    return;
  }
  hooks.show_entry_text(update_entry_text(*checked));
  pages.update_checked(*checked);
  if (checked->update_available) install(app, pages, settings, hooks, *checked, turn);
}

}  // namespace

void check_and_install_update(const platform::AppHandle& app, std::shared_ptr<UpdateOutlet> pages,
                              UpdaterSettings settings, UpdateFlowHooks hooks) {
  // The turn is taken on the calling thread before work is queued, so a call that does not get it
  // reports the error at once. The shared pointer lets the closure hold the turn while the flow
  // runs.
  auto turn = std::make_shared<HeldTurn>(settings.turn);
  if (!turn->acquired()) {
    pages->update_flow_step({.state = UpdateFlowState::Error, .message = std::string(UPDATE_ALREADY_RUNNING)});
    return;
  }
  app->spawn_blocking([app, pages = std::move(pages), settings = std::move(settings), hooks = std::move(hooks), turn] {
    run_flow(app, *pages, settings, hooks, *turn);
    // Ended as soon as `run_flow` returns, by whichever path, without waiting for the closure to
    // be destroyed.
    turn->end();
  });
}

}  // namespace parlivo::updater
