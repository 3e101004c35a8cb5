#include "core/notices.h"

#include "base/log.h"

namespace parlivo {

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds KEY_NOTICE_RESET = 5000ms;

void reset_if_current(const platform::AppHandle& app, const std::shared_ptr<AppState>& state, uint64_t armed_at) {
  if (state->notice_number.load() == armed_at) {
    reset_capsule(app, state);
    return;
  }
  refresh_status(app, state);
}

}  // namespace

void show_notice(const platform::AppHandle& app, const std::shared_ptr<AppState>& state, NoticeState notice_state,
                 std::string_view text, Visibility visibility, std::optional<Delivery> delivery,
                 std::optional<std::string_view> note) {
  const bool seen = visibility == Visibility::Always || state->config->lock()->show_overlay;
  state->notice_number.fetch_add(1);
  CapsuleState capsule;
  capsule.state = notice_state;
  capsule.text = std::string(text);
  capsule.delivery = delivery;
  if (note) capsule.note = std::string(*note);
  // A recording or a transcription is told by its wording, never by a transcript: the live
  // preview goes out through the page port.
  capsule.placeholder = notice_state == NoticeState::Recording || notice_state == NoticeState::Transcribing;
  state->presenter->show_notice(app, capsule, seen);
}

void schedule_capsule_reset(const platform::AppHandle& app, const std::shared_ptr<AppState>& state,
                            std::chrono::milliseconds delay) {
  const uint64_t armed_at = state->notice_number.load();
  app->post_after(delay, [app, state, armed_at] { reset_if_current(app, state, armed_at); });
}

void reset_capsule(const platform::AppHandle& app, const std::shared_ptr<AppState>& state) {
  // Counts as a notice: other timers of the notice it cleared have nothing left to hide.
  state->notice_number.fetch_add(1);
  state->presenter->reset_notice(app);
  refresh_status(app, state);
}

void refresh_status(const platform::AppHandle& app, const std::shared_ptr<AppState>& state) {
  const AppConfig config = state->config->get();
  const Readiness readiness = readiness_flags(*state, config, platform_permissions());
  apply_status(app, state, readiness, config.language);
}

void apply_status(const platform::AppHandle& app, const std::shared_ptr<AppState>& state, const Readiness& readiness,
                  std::string_view language) {
  const TrayStatus status = choose_tray_status(readiness);
  state->presenter->status_changed(app, status);
  const auto previous = static_cast<TrayStatus>(state->tray_status.exchange(static_cast<uint8_t>(status)));
  if (status != TrayStatus::KeyUnavailable) return;
  // Once per entry into the status, from the first refresh or a state where the key worked.
  if (previous != TrayStatus::None && previous != TrayStatus::RegisteringKey && previous != TrayStatus::Listening &&
      previous != TrayStatus::Ready) {
    return;
  }
  const std::string_view notice = key_unavailable_notice(language);
  log::core().warn("{}", notice);
  state->presenter->show_tooltip(app, notice);
  show_notice(app, state, NoticeState::Attention, notice, Visibility::Always);
  schedule_capsule_reset(app, state, KEY_NOTICE_RESET);
}

}  // namespace parlivo
