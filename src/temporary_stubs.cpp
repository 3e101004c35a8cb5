// Temporary stand-ins for the dictation road and the updater until their modules land; dropped
// then.

#include "dictation.h"
#include "notices.h"
#include "tray/tray.h"
#include "updater/updater.h"

namespace parlivo {

void start_dictation(const platform::AppHandle& app, const std::shared_ptr<AppState>& state) {
  show_notice(app, state, "idle", "Ditado indisponível nesta versão.", true);
}

void stop_dictation(const platform::AppHandle& app, const std::shared_ptr<AppState>& state) {
  show_notice(app, state, "transcribing", "Transcrevendo...", true);
}

void open_onboarding(const platform::AppHandle& app, const std::shared_ptr<AppState>&) {
  if (app->ensure_setup_window(platform::SetupWindow::Onboarding)) {
    static_cast<void>(app->present_window(platform::ONBOARDING_WINDOW));
  }
}

}  // namespace parlivo

namespace parlivo::updater {

nlohmann::ordered_json update_status_json(const UpdateStatus& status) {
  return {{"current_version", status.current_version},
          {"latest_version", status.latest_version},
          {"update_available", status.update_available}};
}

std::expected<UpdateStatus, std::string> check_updates(bool) {
  return std::unexpected("Falha ao verificar atualizações: indisponível nesta versão");
}

void startup_update_check(platform::AppHandle) {}

void refresh_update_menu_item(const UpdateStatus& status) {
  tray::set_update_entry_text(status.update_available ? "Atualizar para v" + status.latest_version + "…"
                                                      : "Versão em dia (v" + status.current_version + ")");
}

std::expected<void, std::string> emit_update_check(const platform::AppHandle& app, const UpdateStatus& status) {
  return app->emit("update-check", update_status_json(status).dump());
}

std::expected<UpdateStatus, std::string> download_and_install_update(const platform::AppHandle&) {
  return std::unexpected("Não há instalador para esta plataforma na release.");
}

}  // namespace parlivo::updater
