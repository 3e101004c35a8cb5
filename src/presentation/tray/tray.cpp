/*
 * Builds the tray item and carries changes to it and clicks from it. `build` hands the platform a
 * menu and two handlers, then stores the icon and shell in `entries_`; the setters find the icon
 * there and do nothing while it is empty. A menu click arrives as an id, is looked up in
 * `MENU_ROUTES` and runs that row's action. Window work from the menu and the icon is posted to
 * the shell, as is the update entry's change.
 */
#include "presentation/tray/tray.h"

#include "base/log.h"
#include "core/config.h"
#include "core/dictation.h"
#include "core/page_port.h"
#include "core/presenter.h"
#include "presentation/windows.h"
#include "updater/updater.h"

#include <array>
#include <utility>

namespace parlivo::tray {

namespace {

constexpr std::string_view TRAY_ID = "main";
constexpr std::string_view STATUS_ENTRY = "status";
constexpr std::string_view UPDATE_ENTRY = "update";

// The ids tie the menu to the rest: `MENU_ROUTES` matches clicks by them and the setters find
// their entry by them. The status entry starts disabled, since it only displays text.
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

// The "update" entry's flow, told where the program keeps its files and how to show its news.
void check_for_updates(const platform::AppHandle& app, const std::shared_ptr<AppState>& state) {
  // The callbacks hold the state and shell strongly, so both stay alive for as long as the updater
  // keeps them.
  updater::check_and_install_update(
      app, state->pages, updater_settings(*state),
      {.show_entry_text = [state](std::string text) { state->presenter->show_update_entry(std::move(text)); },
       .show_settings = [app, state] { show_settings_window(app, state); }});
}

using MenuAction = void (*)(const platform::AppHandle& app, const std::shared_ptr<AppState>& state);

// One clickable entry: the id from `tray_menu` and what a click on it does.
struct MenuRoute {
  std::string_view id;
  MenuAction action;
};

constexpr std::array<MenuRoute, 4> MENU_ROUTES{{
    {"record", [](const platform::AppHandle& app, const std::shared_ptr<AppState>& state) { toggle_dictation(app, state); }},
    {"settings",
     [](const platform::AppHandle& app, const std::shared_ptr<AppState>& state) {
       // Posted, so the window is opened from the shell's loop and not inside the menu's own
       // callback.
       app->post([app, state] { show_settings_window(app, state); });
     }},
    {"update", check_for_updates},
    {"quit", [](const platform::AppHandle&, const std::shared_ptr<AppState>&) { log::exit_process(0); }},
}};

// Any other id, the status entry's included, does nothing.
void on_tray_menu_event(const platform::AppHandle& app, const std::shared_ptr<AppState>& state, std::string_view id) {
  for (const MenuRoute& route : MENU_ROUTES) {
    // Ids are distinct, so the first match is the only one.
    if (route.id == id) {
      route.action(app, state);
      return;
    }
  }
}

}  // namespace

std::expected<void, std::string> Tray::build(const platform::AppHandle& app, const std::shared_ptr<AppState>& state,
                                             const TrayIconFactory& make_icon) {
  // The item lives as long as the process; its handlers must keep neither the shell nor the
  // state (which holds the tray) alive.
  std::weak_ptr<platform::Shell> shell = app;
  std::weak_ptr<AppState> weak_state = state;
  platform::TrayIconSpec spec{
      .id = std::string(TRAY_ID),
      .icon = tray_glyph(),
      .menu = tray_menu(),
      .on_menu_entry =
          [shell, weak_state](std::string_view id) {
            // Both must still exist for the click to count. The locked pointers then keep them
            // alive while the action runs.
            auto handle = shell.lock();
            auto current = weak_state.lock();
            if (handle && current) on_tray_menu_event(handle, current, id);
          },
      .on_activate =
          [shell, weak_state] {
            auto handle = shell.lock();
            auto current = weak_state.lock();
            // The posted task holds strong pointers, so shell and state last until it has run.
            if (handle && current) handle->post([handle, current] { toggle_settings_window(handle, current); });
          },
  };
  auto icon = make_icon(std::move(spec));
  // On failure `entries_` stays empty, so the setters go on doing nothing and the caller gets the
  // factory's error.
  if (!icon) return std::unexpected(icon.error());
  entries_.set(MenuEntries{.shell = shell, .icon = *icon});
  return {};
}

void Tray::show_status(std::string_view label, std::string_view explanation) {
  {
    // The inner block releases this lock before `set_tooltip`, which reads `entries_` itself.
    auto entries = entries_.lock();
    if (*entries) (*entries)->icon->set_entry_text(STATUS_ENTRY, label);
  }
  set_tooltip(explanation);
}

void Tray::set_tooltip(std::string_view text) {
  std::shared_ptr<platform::TrayIcon> icon;
  // Only the shared pointer is copied out, so the title is changed without holding the lock.
  if (auto entries = entries_.get()) icon = entries->icon;
  if (!icon) return;
  // Stored only once an icon exists: a text given before `build` is lost, and `tooltip()` does not
  // report it.
  tooltip_.set(std::string(text));
  icon->set_title(text);
}

std::string Tray::tooltip() const { return tooltip_.get(); }

void Tray::set_update_entry_text(std::string text) {
  // Copied under the lock and changed without it: the main thread may itself be waiting for the
  // lock in the status setter.
  const std::optional<MenuEntries> entries = entries_.get();
  if (!entries) return;
  auto shell = entries->shell.lock();
  if (!shell) return;
  // The task owns the icon and the text, so both outlive this call. Text and enabling go in one
  // task, so no other posted task runs between them.
  shell->post([icon = entries->icon, text = std::move(text)] {
    icon->set_entry_text(UPDATE_ENTRY, text);
    icon->set_entry_enabled(UPDATE_ENTRY, true);
  });
}

}  // namespace parlivo::tray
