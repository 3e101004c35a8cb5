/*
 * Picks the onboarding or the settings window from what is on screen and the stored config.
 */
#include "windows.h"

#include "app_state.h"
#include "dictation.h"

namespace parlivo {

void show_settings_window(const platform::AppHandle& app, const std::shared_ptr<AppState>& state) {
  const bool onboarding_shown = app->window_visible(platform::ONBOARDING_WINDOW);
  // A visible onboarding window wins even if the config already says complete.
  if (onboarding_shown || !state->config->get().onboarding_complete) {
    open_onboarding(app, state);
    return;
  }
  if (!app->ensure_setup_window(platform::SetupWindow::Settings)) return;
  (void)app->present_window(platform::SETTINGS_WINDOW);
}

}  // namespace parlivo
