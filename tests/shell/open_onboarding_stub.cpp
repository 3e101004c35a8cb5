// Temporary stand-in for the dictation road's open_onboarding until it lands: shows the
// onboarding window centred, as that road does.
#include "dictation.h"

namespace parlivo {

void open_onboarding(const platform::AppHandle& app, const std::shared_ptr<AppState>&) {
  if (!app->ensure_setup_window(platform::SetupWindow::Onboarding)) return;
  (void)app->center_window(platform::ONBOARDING_WINDOW);
  (void)app->present_window(platform::ONBOARDING_WINDOW);
}

}  // namespace parlivo
