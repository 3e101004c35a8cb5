/*
 * Brings the running shell, the audio worker and the application state together once, then keeps
 * the status fresh with a timer that arms itself again after each refresh. Failures to set an icon
 * or build the tray are logged and start-up continues, so the first window still opens.
 */
#include "app/startup.h"

#include "base/log.h"
#include "core/config.h"
#include "core/hotkey_supervision.h"
#include "core/notices.h"
#include "core/page_port.h"
#include "core/presenter.h"
#include "engine/preload.h"
#include "platform/png_image.h"
#include "updater/updater.h"

namespace parlivo {
namespace {

// Arms a single wait; its callback refreshes first and then arms the next one. The lambda holds
// its own copy of `state`, which keeps the state alive while a wait is pending.
void arm_status_refresh(const platform::AppHandle& app, const std::shared_ptr<AppState>& state) {
  // Each wait starts when the last refresh ran: the period never catches up after a late wake.
  app->post_after(STATUS_REFRESH_PERIOD, [app, state] {
    refresh_listener_and_status(app, state);
    arm_status_refresh(app, state);
  });
}

}  // namespace

void put_window_icons(platform::Shell& shell, std::span<const unsigned char> fallback_png) {
  std::optional<platform::RgbaImage> icon = shell.default_window_icon();
  if (!icon) {
    auto decoded = platform::decode_png(fallback_png);
    if (!decoded) {
      log::core().warn("Ícone padrão da janela indisponível.");
      // With neither a shell icon nor a decodable PNG, no window is touched.
      return;
    }
    icon = std::move(*decoded);
  }
  for (std::string_view label : ICON_WINDOWS) {
    // A window that does not exist is passed over silently, and a failure on one window does not
    // keep the later ones from getting their icon.
    if (!shell.window_exists(label)) continue;
    if (auto set = shell.set_window_icon(label, *icon); !set) {
      log::core().warn("Não foi possível aplicar ícone em '{}': {}", label, set.error());
    }
  }
}

void status_refresh_loop(const platform::AppHandle& app, const std::shared_ptr<AppState>& state) {
  arm_status_refresh(app, state);
}

void setup_app(platform::AppHandle app, const std::shared_ptr<AppState>& state, const audio::AudioService& audio,
               bool needs_setup, tray::Tray& tray) {
  audio::set_app_handle(audio.audio_commands, state->pages);
  put_window_icons(*app);
  if (auto built = tray.build(app, state); !built) {
    log::core().error("Falha ao criar o ícone da bandeja: {}", built.error());
  }
  state->presenter->open_window(app, needs_setup ? platform::SetupWindow::Onboarding : platform::SetupWindow::Settings);
  spawn_hotkey_listener(app, state);
  // Refreshes at once, because the periodic refresh armed next first runs only after a full
  // STATUS_REFRESH_PERIOD.
  refresh_status(app, state);
  status_refresh_loop(app, state);
  if (!needs_setup) engine::start_preload(state->speech_engine);
  updater::startup_update_check(app, state->pages, updater_settings(*state),
                                [state](std::string text) { state->presenter->show_update_entry(std::move(text)); });
  log::core().info("Parlivo configurado com sucesso e ativo em segundo plano.");
}

}  // namespace parlivo
