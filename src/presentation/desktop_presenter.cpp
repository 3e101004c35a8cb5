/*
 * Turns the core's status, notice and window requests into calls on the tray, the capsule and the
 * windows module. Text goes to the tray, which ignores it until built. Opening settings also needs
 * the application state, reached through a weak pointer.
 */
#include "presentation/desktop_presenter.h"

#include "core/readiness.h"
#include "presentation/capsule.h"
#include "presentation/windows.h"

namespace parlivo {

void DesktopPresenter::status_changed(const platform::AppHandle&, TrayStatus status) {
  tray.show_status(tray_status_label(status), tray_status_explanation(status));
}

void DesktopPresenter::show_tooltip(const platform::AppHandle&, std::string_view text) { tray.set_tooltip(text); }

void DesktopPresenter::show_notice(const platform::AppHandle& app, const CapsuleState& notice, bool seen) {
  show_capsule_notice(*app, notice, seen);
}

void DesktopPresenter::reset_notice(const platform::AppHandle& app) { hide_capsule(*app); }

void DesktopPresenter::open_window(const platform::AppHandle& app, platform::SetupWindow window) {
  if (window == platform::SetupWindow::Onboarding) {
    open_onboarding(app);
    return;
  }
  // When the state is already gone, the request is dropped. Onboarding above needs only the shell.
  if (const std::shared_ptr<AppState> state = state_.lock()) show_settings_window(app, state);
}

void DesktopPresenter::close_onboarding(const platform::AppHandle& app) { hide_onboarding(app); }

void DesktopPresenter::show_update_entry(std::string text) { tray.set_update_entry_text(std::move(text)); }

std::shared_ptr<DesktopPresenter> wire_desktop_presenter(const std::shared_ptr<AppState>& state) {
  auto presenter = std::make_shared<DesktopPresenter>(state);
  // The state owns the presenter, so the presenter's pointer back must stay weak or neither would
  // be freed.
  state->presenter = presenter;
  return presenter;
}

}  // namespace parlivo
