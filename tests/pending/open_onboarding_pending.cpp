/*
 * Presents the onboarding window once ensure_setup_window succeeds, ignoring a failed
 * presentation.
 */
#include "dictation.h"

namespace parlivo {

void open_onboarding(const platform::AppHandle& app, const std::shared_ptr<AppState>&) {
  if (app->ensure_setup_window(platform::SetupWindow::Onboarding)) (void)app->present_window(platform::ONBOARDING_WINDOW);
}

}  // namespace parlivo
