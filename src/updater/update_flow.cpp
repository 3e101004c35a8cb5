// The flow of the tray's "update" entry and the `update-status` event it and the installer send.

#include "base/log.h"
#include "base/name_table.h"
#include "platform/page_events.h"
#include "updater/update_turn.h"
#include "updater/updater.h"

#include <array>
#include <memory>

namespace parlivo::updater {

namespace {

constexpr std::array<Named<UpdateFlowState>, 3> FLOW_STATE_NAMES{{
    {UpdateFlowState::Downloading, "downloading"},
    {UpdateFlowState::Error, "error"},
    {UpdateFlowState::Restarting, "restarting"},
}};

void install(const platform::AppHandle& app, const UpdaterSettings& settings, const UpdateFlowHooks& hooks,
             const UpdateStatus& status, HeldTurn& turn) {
  (void)emit_update_status(app, UpdateFlowState::Downloading, "Baixando v" + status.latest_version + "…");
  auto installed = install_in_turn(app, settings, turn);
  if (installed && installed->update_available) return;  // the installer has sent "restarting"
  if (installed) {
    // The installer's fresh check found no update after all: that check ends the download.
    hooks.show_entry_text(update_entry_text(*installed));
    (void)emit_update_check(app, *installed);
    return;
  }
  log::tray().warn("Instalar atualização: {}", installed.error());
  (void)emit_update_status(app, UpdateFlowState::Error, installed.error());
  app->post(hooks.show_settings);
}

// Runs on a worker of the blocking pool.
void run_flow(const platform::AppHandle& app, const UpdaterSettings& settings, const UpdateFlowHooks& hooks,
              HeldTurn& turn) {
  if (auto cached = cached_update_status(*settings.cache); cached && cached->update_available) {
    (void)emit_update_check(app, *cached);
    install(app, settings, hooks, *cached, turn);
    return;
  }
  auto checked = check_updates(true, settings);
  if (!checked) {
    log::tray().warn("Verificar atualizações: {}", checked.error());
    (void)emit_update_status(app, UpdateFlowState::Error, checked.error());
    app->post(hooks.show_settings);
    return;
  }
  hooks.show_entry_text(update_entry_text(*checked));
  (void)emit_update_check(app, *checked);
  if (checked->update_available) install(app, settings, hooks, *checked, turn);
}

}  // namespace

std::string_view update_flow_state_name(UpdateFlowState state) {
  return name_of<UpdateFlowState>(FLOW_STATE_NAMES, state);
}

std::expected<void, std::string> emit_update_status(const platform::AppHandle& app, UpdateFlowState state,
                                                    std::string_view message) {
  const nlohmann::ordered_json payload{{"message", message}, {"state", update_flow_state_name(state)}};
  return app->emit(event_name(PageEvent::UpdateStatus), payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void check_and_install_update(const platform::AppHandle& app, UpdaterSettings settings, UpdateFlowHooks hooks) {
  auto turn = std::make_shared<HeldTurn>(settings.turn);
  if (!turn->acquired()) {
    (void)emit_update_status(app, UpdateFlowState::Error, UPDATE_ALREADY_RUNNING);
    return;
  }
  app->spawn_blocking([app, settings = std::move(settings), hooks = std::move(hooks), turn] {
    run_flow(app, settings, hooks, *turn);
    turn->end();
  });
}

}  // namespace parlivo::updater
