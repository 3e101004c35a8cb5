#include "tray/tray.h"

#include "dictation.h"
#include "log.h"
#include "notices.h"
#include "permissions.h"
#include "shared_cell.h"
#include "updater/updater.h"
#include "windows.h"

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>

namespace parlivo::tray {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view TRAY_ID = "main";
constexpr std::string_view STATUS_ENTRY = "status";
constexpr std::string_view UPDATE_ENTRY = "update";
constexpr std::chrono::milliseconds KEY_NOTICE_RESET = 5000ms;
// Said when the "update" entry is clicked while its flow still runs.
constexpr std::string_view UPDATE_ALREADY_RUNNING = "Uma atualização já está em andamento.";

// What the update and status entries are reached through: the item that holds them and the
// shell whose main thread changes them.
struct MenuEntries {
  std::weak_ptr<platform::Shell> shell;
  std::shared_ptr<platform::TrayIcon> icon;
};

// Empty until the tray is built. Locked only to copy or store the handles and, on the main
// thread, while the status entry's text changes. Never destroyed: the item outlives every
// static destructor.
Guarded<std::optional<MenuEntries>>& update_menu_item() {
  static auto* cell = new Guarded<std::optional<MenuEntries>>();
  return *cell;
}

Guarded<std::string>& last_tooltip() {
  static auto* cell = new Guarded<std::string>();
  return *cell;
}

std::atomic<bool> UPDATE_FLOW_RUNNING{false};

std::vector<platform::TrayMenuEntry> tray_menu() {
  return {
      {.id = std::string(STATUS_ENTRY), .text = "Parlivo: Verificando…", .enabled = false},
      {.id = "", .text = "", .enabled = true},
      {.id = "record", .text = "Gravar / Parar", .enabled = true},
      {.id = "settings", .text = "Configurações...", .enabled = true},
      {.id = "", .text = "", .enabled = true},
      {.id = std::string(UPDATE_ENTRY), .text = "Verificar atualizações...", .enabled = true},
      {.id = "", .text = "", .enabled = true},
      {.id = "quit", .text = "Sair do Parlivo", .enabled = true},
  };
}

void set_tray_status(std::string_view label, std::string_view explanation) {
  {
    auto entries = update_menu_item().lock();
    if (*entries) (*entries)->icon->set_entry_text(STATUS_ENTRY, label);
  }
  set_tray_tooltip(explanation);
}

using MenuAction = void (*)(const platform::AppHandle& app, const std::shared_ptr<AppState>& state);

struct MenuRoute {
  std::string_view id;
  MenuAction action;
};

constexpr std::array<MenuRoute, 4> MENU_ROUTES{{
    {"record",
     [](const platform::AppHandle& app, const std::shared_ptr<AppState>& state) {
       if (state->recording && state->recording->load()) {
         stop_dictation(app, state);
       } else {
         start_dictation(app, state);
       }
     }},
    {"settings",
     [](const platform::AppHandle& app, const std::shared_ptr<AppState>& state) {
       app->post([app, state] { show_settings_window(app, state); });
     }},
    {"update",
     [](const platform::AppHandle& app, const std::shared_ptr<AppState>& state) { tray_check_for_updates(app, state); }},
    {"quit", [](const platform::AppHandle&, const std::shared_ptr<AppState>&) { log::exit_process(0); }},
}};

// Any other id, the status entry's included, does nothing.
void on_tray_menu_event(const platform::AppHandle& app, const std::shared_ptr<AppState>& state, std::string_view id) {
  for (const MenuRoute& route : MENU_ROUTES) {
    if (route.id == id) {
      route.action(app, state);
      return;
    }
  }
}

void send_update_status(const platform::AppHandle& app, std::string_view state, std::string_view message) {
  // Keys sorted by name.
  static_cast<void>(emit_update_status(app, nlohmann::ordered_json{{"message", message}, {"state", state}}));
}

void install_update(const platform::AppHandle& app, const std::shared_ptr<AppState>& state,
                    const updater::UpdateStatus& status) {
  send_update_status(app, "downloading", "Baixando v" + status.latest_version + "…");
  auto installed = updater::download_and_install_update(app, state->update_cache);
  if (installed && installed->update_available) return;  // the installer has sent "restarting"
  if (installed) {
    // The installer's fresh check found no update after all: that check ends the download.
    updater::refresh_update_menu_item(*installed);
    static_cast<void>(updater::emit_update_check(app, *installed));
    return;
  }
  log::tray().warn("Instalar atualização: {}", installed.error());
  send_update_status(app, "error", installed.error());
  app->post([app, state] { show_settings_window(app, state); });
}

// Runs on a worker of the blocking pool.
void run_update_flow(const platform::AppHandle& app, const std::shared_ptr<AppState>& state) {
  // An update already known, however old the news, is installed without a new check.
  if (auto cached = updater::cached_update_status(*state->update_cache); cached && cached->update_available) {
    static_cast<void>(updater::emit_update_check(app, *cached));
    install_update(app, state, *cached);
    return;
  }
  auto checked = updater::check_updates(true, state->update_cache);
  if (!checked) {
    log::tray().warn("Verificar atualizações: {}", checked.error());
    send_update_status(app, "error", checked.error());
    return;
  }
  updater::refresh_update_menu_item(*checked);
  static_cast<void>(updater::emit_update_check(app, *checked));
  if (checked->update_available) install_update(app, state, *checked);
}

}  // namespace

std::expected<void, std::string> build_tray(const platform::AppHandle& app, const std::shared_ptr<AppState>& state) {
  return build_tray_with(app, state, platform::build_status_notifier);
}

std::expected<void, std::string> build_tray_with(const platform::AppHandle& app, const std::shared_ptr<AppState>& state,
                                                 const TrayIconFactory& make_icon) {
  // The item lives as long as the process; its handlers must not keep the shell alive.
  std::weak_ptr<platform::Shell> shell = app;
  platform::TrayIconSpec spec{
      .id = std::string(TRAY_ID),
      .icon = tray_glyph(),
      .menu = tray_menu(),
      .on_menu_entry =
          [shell, state](std::string_view id) {
            if (auto handle = shell.lock()) on_tray_menu_event(handle, state, id);
          },
      .on_secondary_activate =
          [shell, state] {
            if (auto handle = shell.lock()) handle->post([handle, state] { toggle_settings_window(handle, state); });
          },
  };
  auto icon = make_icon(std::move(spec));
  if (!icon) return std::unexpected(icon.error());
  update_menu_item().set(MenuEntries{.shell = shell, .icon = *icon});
  return {};
}

void refresh_tray_status(const platform::AppHandle& app, const std::shared_ptr<AppState>& state) {
  const AppConfig config = state->config->get();
  const Readiness readiness = readiness_flags(*state, config, platform_permissions());
  apply_tray_status(app, state, readiness, config.language);
}

void apply_tray_status(const platform::AppHandle& app, const std::shared_ptr<AppState>& state,
                       const Readiness& readiness, std::string_view language) {
  const TrayStatus status = choose_tray_status(readiness);
  set_tray_status(tray_status_label(status), tray_status_explanation(status));
  const auto previous = static_cast<TrayStatus>(state->tray_status.exchange(static_cast<uint8_t>(status)));
  if (status != TrayStatus::KeyUnavailable) return;
  // Once per entry into the status, from the first refresh or a state where the key worked.
  if (previous != TrayStatus::None && previous != TrayStatus::RegisteringKey && previous != TrayStatus::Listening &&
      previous != TrayStatus::Ready) {
    return;
  }
  const std::string_view notice = key_unavailable_notice(language);
  log::core().warn("{}", notice);
  set_tray_tooltip(notice);
  show_notice(app, state, "idle", notice, true);
  schedule_overlay_reset(app, state, KEY_NOTICE_RESET);
}

void set_tray_tooltip(std::string_view text) {
  std::shared_ptr<platform::TrayIcon> icon;
  if (auto entries = update_menu_item().get()) icon = entries->icon;
  if (!icon) return;
  last_tooltip().set(std::string(text));
  icon->set_title(text);
}

std::string tray_tooltip() { return last_tooltip().get(); }

void set_update_entry_text(std::string text) {
  // Copied under the lock and changed without it: the main thread may itself be waiting for the
  // lock in the status setter.
  const std::optional<MenuEntries> entries = update_menu_item().get();
  if (!entries) return;
  auto shell = entries->shell.lock();
  if (!shell) return;
  shell->post([icon = entries->icon, text = std::move(text)] {
    icon->set_entry_text(UPDATE_ENTRY, text);
    icon->set_entry_enabled(UPDATE_ENTRY, true);
  });
}

std::expected<void, std::string> emit_update_status(const platform::AppHandle& app, const nlohmann::ordered_json& payload) {
  return app->emit("update-status", payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void tray_check_for_updates(const platform::AppHandle& app, const std::shared_ptr<AppState>& state) {
  if (UPDATE_FLOW_RUNNING.exchange(true)) {
    send_update_status(app, "error", UPDATE_ALREADY_RUNNING);
    return;
  }
  app->spawn_blocking([app, state] {
    run_update_flow(app, state);
    UPDATE_FLOW_RUNNING.store(false);
  });
}

void toggle_settings_window(const platform::AppHandle& app, const std::shared_ptr<AppState>& state) {
  const bool onboarding_pending = !state->config->lock()->onboarding_complete;
  if (app->window_visible(platform::ONBOARDING_WINDOW) || onboarding_pending) {
    open_onboarding(app, state);
    return;
  }
  if (!app->ensure_setup_window(platform::SetupWindow::Settings)) return;
  const bool visible = app->window_visible(platform::SETTINGS_WINDOW);
  const auto focused = app->window_focused(platform::SETTINGS_WINDOW);
  if (visible && focused && *focused) {
    static_cast<void>(app->hide_window(platform::SETTINGS_WINDOW));
    return;
  }
  static_cast<void>(app->present_window(platform::SETTINGS_WINDOW));
}

}  // namespace parlivo::tray
