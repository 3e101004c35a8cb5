#pragma once
// The tray icon as the tray module sees it: an item with an icon, a title, a flat menu of
// entries addressed by id and an action of its own. On this desktop it is a StatusNotifierItem;
// its title stands for the tooltip. Hosts open the menu on a right click; on a left click some
// open it too and others call the item's activation, so the icon's own action answers that
// activation and also the secondary one (middle click), which hosts of the first kind send.
//
// Threads: main thread only, callbacks included.

#include "platform/shell.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace parlivo::platform {

// An entry with an empty id is a separator.
struct TrayMenuEntry {
  std::string id;
  std::string text;
  bool enabled = true;
};

struct TrayIconSpec {
  std::string id;
  // Written as a PNG into the runtime folder and given to the host by path; an icon that
  // cannot be written is left out.
  RgbaImage icon;
  std::vector<TrayMenuEntry> menu;
  std::function<void(std::string_view entry_id)> on_menu_entry;
  // The icon's own action: the item's activation (a left click) or secondary activation.
  std::function<void()> on_activate;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual void set_entry_text(std::string_view entry_id, std::string_view text) = 0;
  virtual void set_entry_enabled(std::string_view entry_id, bool enabled) = 0;
  virtual void set_title(std::string_view title) = 0;
};

// The item is published on the session bus and shown once a status-notifier host appears; with
// no host it is still made. The error says what could not be made.
std::expected<std::shared_ptr<TrayIcon>, std::string> build_status_notifier(TrayIconSpec spec);

// Where the icon of an item goes: "<runtime folder>/parlivo/tray-<id>.png".
std::filesystem::path tray_icon_path(std::string_view id);

}  // namespace parlivo::platform
