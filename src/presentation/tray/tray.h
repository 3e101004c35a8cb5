#pragma once
// The tray icon: its status entry and tooltip, and its menu ("record", "settings", "update",
// "quit"). The core reaches it only through the presenter (presenter.h); the menu calls the
// dictation, the windows and the updater's flow.

#include "base/shared_cell.h"
#include "core/app_state.h"
#include "platform/shell.h"
#include "platform/tray_icon.h"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace parlivo::tray {

// The platform item a tray is built on; tests give their own.
using TrayIconFactory =
    std::function<std::expected<std::shared_ptr<platform::TrayIcon>, std::string>(platform::TrayIconSpec spec)>;

class Tray {
 public:
  // Builds the icon and its menu once; until then every change below does nothing.
  // Threads: main thread only.
  std::expected<void, std::string> build(const platform::AppHandle& app, const std::shared_ptr<AppState>& state,
                                         const TrayIconFactory& make_icon = platform::build_status_notifier);

  // The status entry's label and, as the tooltip, the explanation. Threads: main thread only.
  void show_status(std::string_view label, std::string_view explanation);
  // Sets the tooltip (the item's title on this desktop). Threads: main thread only.
  void set_tooltip(std::string_view text);
  // The last tooltip given to the tray; empty before the first. Threads: any.
  std::string tooltip() const;
  // Sets the "update" entry's text and enables it. The change is posted to the main thread.
  // Threads: any.
  void set_update_entry_text(std::string text);

 private:
  // What the entries are reached through: the item that holds them and the shell whose main
  // thread changes them.
  struct MenuEntries {
    std::weak_ptr<platform::Shell> shell;
    std::shared_ptr<platform::TrayIcon> icon;
  };
  // Locked only to copy or store the handles and, on the main thread, while the status entry's
  // text changes.
  Guarded<std::optional<MenuEntries>> entries_;
  Guarded<std::string> tooltip_;
};

// The 22 x 22 glyph of the tray: a dark disc with a light waveform.
platform::RgbaImage tray_glyph();

}  // namespace parlivo::tray
