/*
 * Stands in for the platform's tray item: it keeps the spec it was built from, and later changes
 * to text, enabled state and title land in plain fields a test can read. The build helper hands
 * the tray a factory that creates the fake and keeps a second shared reference, so the test looks
 * at the same object the tray was given.
 */
#pragma once
// A tray item that records what the tray module does to it.

#include "platform/tray_icon.h"
#include "presentation/tray/tray.h"

#include <map>
#include <memory>
#include <string>

namespace parlivo::test {

class FakeTrayIcon final : public platform::TrayIcon {
 public:
  explicit FakeTrayIcon(platform::TrayIconSpec given) : spec(std::move(given)) {
    for (const auto& entry : spec.menu) {
      // Entries without an id cannot be addressed later, so they are left out; a repeated id keeps
      // its last entry.
      if (!entry.id.empty()) entries[entry.id] = entry;
    }
  }
  // An unknown id throws std::out_of_range instead of adding an entry.
  void set_entry_text(std::string_view id, std::string_view text) override { entries.at(std::string(id)).text = text; }
  void set_entry_enabled(std::string_view id, bool enabled) override { entries.at(std::string(id)).enabled = enabled; }
  void set_title(std::string_view text) override {
    title = text;
    ++title_changes;
  }

  platform::TrayIconSpec spec;
  std::map<std::string, platform::TrayMenuEntry> entries;
  std::string title;
  int title_changes = 0;
};

// Builds `tray` on `shell` around a fake item; null when the build failed.
inline std::shared_ptr<FakeTrayIcon> build_fake_tray(const platform::AppHandle& shell, const std::shared_ptr<AppState>& state,
                                                     tray::Tray& tray) {
  std::shared_ptr<FakeTrayIcon> icon;
  auto built = tray.build(shell, state, [&icon](platform::TrayIconSpec spec) {
    icon = std::make_shared<FakeTrayIcon>(std::move(spec));
    return std::expected<std::shared_ptr<platform::TrayIcon>, std::string>(icon);
  });
  return built ? icon : nullptr;
}

}  // namespace parlivo::test
