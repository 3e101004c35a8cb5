#pragma once
// The fixed application context handed to the shell: who the application is, the capsule
// window the shell makes at start, the settings and onboarding windows it makes on first use,
// the embedded pages and the default window icon.
// Nothing in it is read from disk or changes while the program runs.

#include "platform/gtk_shell.h"
#include "presentation/assets/asset_table.h"

#include <optional>
#include <span>
#include <string_view>

namespace parlivo {

struct AppIdentity {
  std::string_view product_name = "Parlivo";
  std::string_view version = PARLIVO_VERSION;
  // Also the program name and the desktop file id.
  std::string_view identifier = "com.morvenit.parlivo";
  std::string_view package_name = "parlivo";
  std::string_view description = "Fast, lightweight real-time voice-to-text tray app with open models";
  std::string_view authors = "";
};

struct AppContext {
  AppIdentity identity;
  // The capsule window "overlay", made hidden when the loop starts.
  platform::WindowSpec capsule_window;
  // The settings and onboarding windows, made hidden on first use.
  platform::SetupWindowSpecs setup_windows;
  std::span<const assets::EmbeddedAsset> assets;
  // The embedded 128 px icon; none when it could not be decoded.
  std::optional<platform::RgbaImage> default_window_icon;
};

// `icon_png` is the application's icon image (the embedded 128 px PNG); a warning with the cause
// when it does not decode. Threads: any thread (`run` builds it on a thread of its own).
AppContext build_app_context(std::span<const assets::EmbeddedAsset> assets,
                             std::span<const unsigned char> icon_png = assets::window_icon_png());

// The page source of the app's scheme: files of the table, looked up by its rules.
platform::PageSource asset_page_source(std::span<const assets::EmbeddedAsset> assets);

}  // namespace parlivo
