// Temporary stand-in for the dictation road's open_onboarding until it lands; kept apart from the
// other stand-ins so tests that bring their own are not linked with this one.

#include "dictation.h"

namespace parlivo {

void open_onboarding(const platform::AppHandle& app, const std::shared_ptr<AppState>&) {
  if (app->ensure_setup_window(platform::SetupWindow::Onboarding)) {
    static_cast<void>(app->present_window(platform::ONBOARDING_WINDOW));
  }
}

}  // namespace parlivo
