/*
 * Presents the settings window once ensure_setup_window succeeds, ignoring a failed presentation.
 */
#include "windows.h"

namespace parlivo {

void show_settings_window(const platform::AppHandle& app) {
  if (app->ensure_setup_window(platform::SetupWindow::Settings)) (void)app->present_window(platform::SETTINGS_WINDOW);
}

}  // namespace parlivo
