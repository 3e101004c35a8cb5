/*
 * Opens, raises and hides the settings and onboarding windows through the shell. Both ways into
 * the settings first ask `onboarding_pending` and go to the onboarding window while it holds.
 * Windows are made on demand by `ensure_setup_window`, so it comes before each call that presents
 * one. Hiding the onboarding goes through the shell's loop instead of acting at once.
 */
#include "presentation/windows.h"

#include "base/log.h"

namespace parlivo {
namespace {

// The onboarding window is up, or the configuration says it is still to be done.
bool onboarding_pending(platform::Shell& shell, const AppState& state) {
  // A visible onboarding window counts even when the configuration already says complete, so
  // settings do not open beside it.
  return shell.window_visible(platform::ONBOARDING_WINDOW) || !state.config->get().onboarding_complete;
}

}  // namespace

// The labels must be the constants used for showing and hiding, since the shell finds a window by
// its label. The onboarding window has a fixed size.
platform::SetupWindowSpecs setup_window_specs() {
  return {
      .settings = {.label = std::string(platform::SETTINGS_WINDOW),
                   .page = "settings.html",
                   .title = "Parlivo Settings",
                   .width = 740,
                   .height = 660},
      .onboarding = {.label = std::string(platform::ONBOARDING_WINDOW),
                     .page = "onboarding.html",
                     .title = "Parlivo",
                     .width = 520,
                     .height = 760,
                     .resizable = false,
                     .minimizable_and_maximizable = false},
  };
}

void open_onboarding(const platform::AppHandle& app) {
  constexpr std::string_view label = platform::ONBOARDING_WINDOW;
  // Without a window there is nothing to centre or present, so the failure is logged and the call
  // ends.
  if (!app->ensure_setup_window(platform::SetupWindow::Onboarding)) {
    log::core().error("Não foi possível abrir a configuração inicial.");
    return;
  }
  (void)app->center_window(label);
  // Showing, unminimising and focusing are one operation of the shell; only the show can fail.
  if (auto shown = app->present_window(label); !shown) {
    log::core().error("configuração inicial não apareceu: {}", shown.error());
  }
}

void hide_onboarding(const platform::AppHandle& app) {
  // Through the main loop: a command may end the onboarding from a worker.
  app->post([app] {
    // Checked inside the task, because the window may be made or removed between posting and
    // running. Hiding does not create a window that was never opened.
    if (app->window_exists(platform::ONBOARDING_WINDOW)) (void)app->hide_window(platform::ONBOARDING_WINDOW);
  });
}

void show_settings_window(const platform::AppHandle& app, const std::shared_ptr<AppState>& state) {
  if (onboarding_pending(*app, *state)) {
    open_onboarding(app);
    return;
  }
  // Makes the window if needed; on failure the request ends here without a message.
  if (!app->ensure_setup_window(platform::SetupWindow::Settings)) return;
  (void)app->present_window(platform::SETTINGS_WINDOW);
}

void toggle_settings_window(const platform::AppHandle& app, const std::shared_ptr<AppState>& state) {
  if (onboarding_pending(*app, *state)) {
    open_onboarding(app);
    return;
  }
  if (!app->ensure_setup_window(platform::SetupWindow::Settings)) return;
  const bool visible = app->window_visible(platform::SETTINGS_WINDOW);
  const auto focused = app->window_focused(platform::SETTINGS_WINDOW);
  // Hides only a window the user is working in. One that is visible behind others is raised by the
  // first click and hidden by the next. When the focus cannot be read, it counts as unfocused and
  // the window is presented.
  if (visible && focused && *focused) {
    static_cast<void>(app->hide_window(platform::SETTINGS_WINDOW));
    return;
  }
  static_cast<void>(app->present_window(platform::SETTINGS_WINDOW));
}

}  // namespace parlivo
