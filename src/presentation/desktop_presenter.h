#pragma once
// The desktop's presenter: the tray shows the status, the tooltip and the update entry, the
// capsule the notices, the windows module opens the settings and onboarding windows. `run`
// wires it into the state before the main loop; the start-up step builds its tray.

#include "core/app_state.h"
#include "core/presenter.h"
#include "presentation/tray/tray.h"

#include <memory>

namespace parlivo {

class DesktopPresenter : public Presenter {
 public:
  // `state` is the state this presenter is wired into; it is not kept alive by it.
  explicit DesktopPresenter(std::weak_ptr<AppState> state) : state_(std::move(state)) {}

  void status_changed(const platform::AppHandle& app, TrayStatus status) override;
  void show_tooltip(const platform::AppHandle& app, std::string_view text) override;
  void show_notice(const platform::AppHandle& app, const CapsuleState& notice, bool seen) override;
  void reset_notice(const platform::AppHandle& app) override;
  void open_window(const platform::AppHandle& app, platform::SetupWindow window) override;
  void close_onboarding(const platform::AppHandle& app) override;
  void show_update_entry(std::string text) override;

  tray::Tray tray;

 private:
  std::weak_ptr<AppState> state_;
};

// Makes the desktop's presenter and wires it into `state`. Threads: before the state is shared.
std::shared_ptr<DesktopPresenter> wire_desktop_presenter(const std::shared_ptr<AppState>& state);

}  // namespace parlivo
