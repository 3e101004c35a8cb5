/*
 * Provides a presenter that accepts the core's calls and does nothing, so callers such as
 * `show_notice` need no null check. It stores nothing, so a presenter wired later learns nothing
 * of earlier calls.
 */
#include "core/presenter.h"

namespace parlivo {
namespace {

class QuietPresenter final : public Presenter {
 public:
  void status_changed(const platform::AppHandle&, TrayStatus) override {}
  void show_tooltip(const platform::AppHandle&, std::string_view) override {}
  void show_notice(const platform::AppHandle&, const CapsuleState&, bool) override {}
  void reset_notice(const platform::AppHandle&) override {}
  void open_window(const platform::AppHandle&, platform::SetupWindow) override {}
  void close_onboarding(const platform::AppHandle&) override {}
  void show_update_entry(std::string) override {}
};

}  // namespace

std::shared_ptr<Presenter> quiet_presenter() { return std::make_shared<QuietPresenter>(); }

}  // namespace parlivo
