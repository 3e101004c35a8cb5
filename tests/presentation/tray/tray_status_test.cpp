/*
 * Checks the tray against a fake shell and a fake icon, without a desktop: its menu and glyph, the
 * status text and tooltip chosen from a Readiness, the handlers behind the menu and the icon, and
 * the single turn that updates share. The fixture wires the state, the presenter and the page
 * notifier to one FakeShell, which records events and window calls. Window work is posted to that
 * shell, so a test calls run_posted before it looks at the windows, and advance moves the clock
 * for delayed tasks. HeldPoolShell wraps the same fake and keeps pool work waiting, which stops an
 * update flow midway.
 */
#include "presentation/tray/tray.h"

#include "base/log.h"
#include "core/notices.h"
#include "fake_shell.h"
#include "fake_tray_icon.h"
#include "log_capture.h"
#include "model_fixtures.h"
#include "presentation/desktop_presenter.h"
#include "presentation/page_notifier.h"
#include "updater/update_turn.h"
#include "updater/updater.h"

#include <gtest/gtest.h>

#include <deque>
#include <thread>

namespace parlivo {
namespace {

using namespace std::chrono_literals;
using test::FakeShell;
using test::FakeTrayIcon;

// The state in which nothing stands in the way, shown as "Parlivo: Pronto". Cases start from it
// and change a few fields, so that those fields alone decide the status.
Readiness ready() {
  return {.onboarding_complete = true,
          .microphone_usable = true,
          .key_permission_skipped = false,
          .recording = false,
          .model_state = ModelState::Ready,
          .listener_state = ListenerState::Registered};
}

// A stopped listener with all else in order. The skip flag has to stay false here: with it set,
// the same state gives "Parlivo: Grave pelo menu" instead of the key warning.
Readiness key_lost() {
  Readiness readiness = ready();
  readiness.listener_state = ListenerState::Stopped;
  return readiness;
}

// A built tray whose setup counts as complete. Tests that need the setup pending change the live
// configuration through the state.
class Tray : public ::testing::Test {
 protected:
  Tray() {
    AppConfig config;
    config.onboarding_complete = true;
    state = make_app_state(config, make_speech_engine(config, folders.models()), audio::AudioService{});
    // Gives the key notice its window to show. The settings and onboarding windows are not added,
    // so a test can tell whether a handler created them.
    shell->add_window("overlay");
    presenter = wire_desktop_presenter(state);
    wire_page_notifier(state, shell);
    icon = test::build_fake_tray(shell, state, presenter->tray);
    // EXPECT rather than ASSERT, because ASSERT returns from the function and cannot be used in a
    // constructor. A missing icon is reported, but the test body still runs.
    EXPECT_TRUE(icon);
  }
  // Runs before the members are destroyed, so the shell ends while the state, the presenter and
  // the icon still exist.
  ~Tray() override { shell->end(); }

  std::vector<std::string> payloads(const std::string& name) const { return shell->payloads(name); }

  // Declared first and so destroyed last: the folders outlast the state whose speech engine was
  // given a path in them.
  test::UserFolders folders;
  std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
  std::shared_ptr<AppState> state;
  std::shared_ptr<DesktopPresenter> presenter;
  std::shared_ptr<FakeTrayIcon> icon;
};

TEST_F(Tray, MenuEntriesInTheirOrder) {
  struct Row {
    std::string id;
    std::string text;
    bool enabled;
  };
  // Rows without an id divide the menu into groups; their enabled value is not compared. The
  // status row is disabled because it only informs.
  const std::vector<Row> expected = {
      {"status", "Parlivo: Verificando…", false}, {"", "", true}, {"record", "Gravar / Parar", true},
      {"settings", "Configurações...", true},      {"", "", true}, {"update", "Verificar atualizações...", true},
      {"", "", true},                              {"quit", "Sair do Parlivo", true},
  };
  // Stops the test on a wrong count, since the loop would otherwise index past the end of a
  // shorter menu.
  ASSERT_EQ(icon->spec.menu.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(icon->spec.menu[i].id, expected[i].id) << i;
    EXPECT_EQ(icon->spec.menu[i].text, expected[i].text) << i;
    if (!expected[i].id.empty()) {
      EXPECT_EQ(icon->spec.menu[i].enabled, expected[i].enabled) << i;
    }
  }
  EXPECT_EQ(icon->spec.id, "main");
  EXPECT_EQ(icon->spec.icon.width, 22u);
  EXPECT_EQ(icon->spec.icon.height, 22u);
  EXPECT_EQ(icon->spec.icon.pixels.size(), 22u * 22u * 4u);
  // No tooltip at creation.
  EXPECT_EQ(icon->title_changes, 0);
}

// Most cases break two conditions at once, so the label shows which rule is asked first:
// recording, setup, microphone, model, then the listener. They run one after another on the same
// tray, so each also has to replace the text of the case before.
TEST_F(Tray, StatusEntryAndTooltipFollowTheFirstRuleThatApplies) {
  struct Case {
    const char* what;
    Readiness readiness;
    std::string label;
  };
  Readiness recording_without_setup = ready();
  recording_without_setup.onboarding_complete = false;
  recording_without_setup.recording = true;
  Readiness setup_and_no_mic = ready();
  setup_and_no_mic.onboarding_complete = false;
  setup_and_no_mic.microphone_usable = false;
  // Microphone and model are both unusable; the expected label names the microphone.
  Readiness no_mic = ready();
  no_mic.microphone_usable = false;
  no_mic.model_state = ModelState::Missing;
  Readiness missing = ready();
  missing.model_state = ModelState::Missing;
  missing.listener_state = ListenerState::Stopped;
  Readiness invalid = ready();
  invalid.model_state = ModelState::Invalid;
  // The listener is still starting although the key permission was skipped. The starting text
  // wins; the skip counts once the listener is stopped, as in the next case.
  Readiness starting = ready();
  starting.listener_state = ListenerState::Starting;
  starting.key_permission_skipped = true;
  Readiness skipped = key_lost();
  skipped.key_permission_skipped = true;
  // Recording alone is not enough for the listening text: with an invalid model the model's label
  // is expected.
  Readiness recording_no_model = ready();
  recording_no_model.recording = true;
  recording_no_model.model_state = ModelState::Invalid;
  const std::vector<Case> cases = {
      {"listening even with setup incomplete", recording_without_setup, "Parlivo: Ouvindo…"},
      {"setup incomplete before the microphone", setup_and_no_mic, "Parlivo: Configuração incompleta"},
      {"microphone before the model", no_mic, "Parlivo: Microfone desligado"},
      {"model missing before the listener", missing, "Parlivo: Falta o modelo de voz"},
      {"model invalid", invalid, "Parlivo: Modelo de voz inválido"},
      {"recording with an invalid model is not listening", recording_no_model, "Parlivo: Modelo de voz inválido"},
      {"registered", ready(), "Parlivo: Pronto"},
      {"starting before the skip", starting, "Parlivo: Registrando a tecla…"},
      {"skipped key permission", skipped, "Parlivo: Grave pelo menu"},
  };
  for (const auto& c : cases) {
    apply_status(shell, state, c.readiness, "pt");
    // The tooltip and the stored status are compared with what these functions return, so it is
    // the literal label in the table that catches a wrong choice.
    const TrayStatus status = choose_tray_status(c.readiness);
    EXPECT_EQ(icon->entries.at("status").text, c.label) << c.what;
    EXPECT_EQ(icon->title, tray_status_explanation(status)) << c.what;
    EXPECT_EQ(presenter->tray.tooltip(), tray_status_explanation(status)) << c.what;
    EXPECT_EQ(state->tray_status.load(), static_cast<uint8_t>(status)) << c.what;
  }
  // None of the cases ends in the key warning, the one status here that brings up a notice.
  EXPECT_TRUE(payloads("overlay-state").empty());
}

TEST_F(Tray, KeyUnavailableNoticeOncePerEntryFromAWorkingState) {
  test::LogCapture log(log::core(), "%l|%v");
  const std::string notice =
      "A tecla de ditar não está registrada. Use Gravar / Parar no menu. Se o Monitoramento de Entrada já estava ligado, "
      "saia do Parlivo e abra de novo.";
  // Leaves Ready as the stored status, so the next call is a change from a working state.
  apply_status(shell, state, ready(), "pt-BR");
  apply_status(shell, state, key_lost(), "pt-BR");

  EXPECT_EQ(icon->entries.at("status").text, "Parlivo: Tecla de ditar indisponível");
  EXPECT_EQ(presenter->tray.tooltip(), notice);
  // The notice that became the tooltip also goes to the overlay page, and below to the log as a
  // warning.
  EXPECT_EQ(payloads("overlay-state"), (std::vector<std::string>{R"({"state":"idle","text":")" + notice + R"("})"}));
  EXPECT_TRUE(shell->window("overlay").visible);
  EXPECT_TRUE(log.contains("warning|" + notice));

  // Staying at the status shows nothing more.
  apply_status(shell, state, key_lost(), "pt-BR");
  EXPECT_EQ(payloads("overlay-state").size(), 1u);
  EXPECT_EQ(presenter->tray.tooltip(), tray_status_explanation(TrayStatus::KeyUnavailable));

  // The reset 5000 ms later hides the capsule.
  shell->advance(4999ms);
  EXPECT_TRUE(shell->window("overlay").visible);
  // 4999 ms and 1 ms make exactly 5000 ms since the notice; the repeated status in between did not
  // put the reset off.
  shell->advance(1ms);
  EXPECT_FALSE(shell->window("overlay").visible);
}

TEST_F(Tray, KeyUnavailableNoticeFromEachEarlierStatus) {
  struct Case {
    TrayStatus previous;
    bool notice;
  };
  // A notice is due when the key could still have been expected to work: no status yet,
  // registering, listening or ready. The other statuses had already told the user of a problem,
  // and KeyUnavailable itself is no change.
  const std::vector<Case> cases = {
      {TrayStatus::None, true},           {TrayStatus::SetupIncomplete, false}, {TrayStatus::MicrophoneOff, false},
      {TrayStatus::ModelMissing, false},  {TrayStatus::ModelInvalid, false},    {TrayStatus::RegisteringKey, true},
      {TrayStatus::KeyUnavailable, false}, {TrayStatus::RecordByMenu, false},   {TrayStatus::Listening, true},
      {TrayStatus::Ready, true},
  };
  for (const auto& c : cases) {
    // Events pile up in the one shell, so each case counts what it added. The None case goes from
    // 0 to 1, and SetupIncomplete after it stays at 1, a difference of 0.
    const size_t before = payloads("overlay-state").size();
    // Each case stores its own earlier status, because apply_status leaves KeyUnavailable behind.
    state->tray_status.store(static_cast<uint8_t>(c.previous));
    apply_status(shell, state, key_lost(), "pt");
    EXPECT_EQ(payloads("overlay-state").size() - before, c.notice ? 1u : 0u) << static_cast<int>(c.previous);
  }
}

TEST_F(Tray, KeyUnavailableNoticeLanguage) {
  const std::string english =
      "The dictation key is not registered. Use Record / Stop in the menu. If Input Monitoring was already on, quit "
      "Parlivo and open it again.";
  // Upper or lower case and what follows "pt" make no difference; the codes in the second loop get
  // the English text.
  for (const std::string language : {"pt", "pt-BR", "PT", "Pt_pt"}) {
    // Clears the KeyUnavailable left by the round before. Otherwise the call would be a repeat,
    // whose tooltip is the status explanation, and that takes no language.
    state->tray_status.store(0);
    apply_status(shell, state, key_lost(), language);
    EXPECT_TRUE(presenter->tray.tooltip().starts_with("A tecla de ditar")) << language;
  }
  for (const std::string language : {"en", "es", "multi", ""}) {
    state->tray_status.store(0);
    apply_status(shell, state, key_lost(), language);
    EXPECT_EQ(presenter->tray.tooltip(), english) << language;
  }
}

TEST_F(Tray, RefreshReadsTheLiveState) {
  // The guard from lock() is a temporary that ends with this statement, so the configuration is
  // free again when refresh_status reads it.
  state->config->lock()->onboarding_complete = false;
  refresh_status(shell, state);
  EXPECT_EQ(icon->entries.at("status").text, "Parlivo: Configuração incompleta");
}

TEST_F(Tray, UpdateEntryTextIsPostedWithoutWaitingForTheMainThread) {
  // From another thread: it must return although the main thread runs nothing meanwhile.
  std::thread worker([&] { presenter->tray.set_update_entry_text("Atualizar para v0.4.0…"); });
  worker.join();
  // The worker has finished, yet the text is the old one: the change waits in the queue until
  // run_posted applies it.
  EXPECT_EQ(icon->entries.at("update").text, "Verificar atualizações...");
  shell->run_posted();
  EXPECT_EQ(icon->entries.at("update").text, "Atualizar para v0.4.0…");
  EXPECT_TRUE(icon->entries.at("update").enabled);
}

// The status entry and an unknown id must do nothing, even after the posted tasks have run.
TEST_F(Tray, MenuEntries) {
  icon->spec.on_menu_entry("status");
  icon->spec.on_menu_entry("nothing");
  shell->run_posted();
  EXPECT_TRUE(shell->window_calls().empty());
  EXPECT_TRUE(shell->events().empty());

  icon->spec.on_menu_entry("settings");
  EXPECT_TRUE(shell->window_calls().empty()) << "posted, not run in the handler";
  shell->run_posted();
  EXPECT_EQ(shell->window("settings").visible, true);

  icon->spec.on_menu_entry("record");
  // Checked without run_posted: unlike the settings entry, the overlay event is expected as soon
  // as the handler returns.
  EXPECT_FALSE(payloads("overlay-state").empty());
}

TEST_F(Tray, IconActionTogglesTheSettingsWindow) {
  // One whole click: the handler, then the tasks it posted.
  const auto toggle = [&] {
    icon->spec.on_activate();
    shell->run_posted();
  };
  toggle();
  EXPECT_TRUE(shell->window("settings").visible);
  EXPECT_TRUE(shell->window("settings").focused);
  // Hides the window because it is both visible and focused; either one missing makes the click
  // bring it up.
  toggle();
  EXPECT_FALSE(shell->window("settings").visible);
  toggle();
  EXPECT_TRUE(shell->window("settings").visible);
  // Visible but behind another window: brought forward, not hidden.
  shell->set_focused("settings", false);
  toggle();
  EXPECT_TRUE(shell->window("settings").visible);
  EXPECT_TRUE(shell->window("settings").focused);
}

TEST_F(Tray, IconActionOpensTheOnboardingWhilePending) {
  state->config->lock()->onboarding_complete = false;
  icon->spec.on_activate();
  shell->run_posted();
  // The settings must not even be created while the setup is pending; the click leads to the
  // onboarding window instead.
  EXPECT_FALSE(shell->window_exists("settings"));
  EXPECT_TRUE(shell->window("onboarding").visible);
}

// Holds pool work until the test lets it run, so a flow can be kept running.
class HeldPoolShell final : public platform::Shell {
 public:
  explicit HeldPoolShell(std::shared_ptr<FakeShell> inner) : inner_(std::move(inner)) {}
  void post(std::function<void()> task) override { inner_->post(std::move(task)); }
  bool on_main_thread() const override { return inner_->on_main_thread(); }
  void post_after(std::chrono::milliseconds delay, std::function<void()> task) override {
    inner_->post_after(delay, std::move(task));
  }
  // The one call that is not passed on. The task waits here, so the flow that queued it stays
  // unfinished and keeps its update turn until run_held.
  void spawn_blocking(std::function<void()> task) override { held_.push_back(std::move(task)); }
  std::expected<void, std::string> emit(std::string_view event, std::string payload) override {
    return inner_->emit(event, std::move(payload));
  }
  void request_exit(int code) override { inner_->request_exit(code); }
  bool window_exists(std::string_view label) override { return inner_->window_exists(label); }
  bool window_visible(std::string_view label) override { return inner_->window_visible(label); }
  std::expected<void, std::string> show_window_inactive(std::string_view label) override {
    return inner_->show_window_inactive(label);
  }
  std::expected<void, std::string> present_window(std::string_view label) override { return inner_->present_window(label); }
  std::expected<void, std::string> hide_window(std::string_view label) override { return inner_->hide_window(label); }
  std::expected<void, std::string> center_window(std::string_view label) override { return inner_->center_window(label); }
  std::expected<void, std::string> move_window(std::string_view label, int x, int y) override {
    return inner_->move_window(label, x, y);
  }
  std::expected<void, std::string> resize_window(std::string_view label, int w, int h) override {
    return inner_->resize_window(label, w, h);
  }
  std::expected<void, std::string> set_window_icon(std::string_view label, const platform::RgbaImage& icon) override {
    return inner_->set_window_icon(label, icon);
  }
  bool ensure_setup_window(platform::SetupWindow which) override { return inner_->ensure_setup_window(which); }
  std::optional<platform::RgbaImage> default_window_icon() override { return inner_->default_window_icon(); }

  // Runs the waiting tasks on the calling thread. They are swapped out first because a task may
  // call spawn_blocking, and adding to the deque during the loop would invalidate its iterators;
  // such new tasks wait for the next run_held.
  void run_held() {
    std::deque<std::function<void()>> tasks;
    tasks.swap(held_);
    for (auto& task : tasks) task();
  }
  size_t held() const { return held_.size(); }

 private:
  std::shared_ptr<FakeShell> inner_;
  // Has no lock, so spawn_blocking and run_held have to be called from the same thread.
  std::deque<std::function<void()>> held_;
};

TEST_F(Tray, OneUpdateFlowAtATime) {
  // A release server that refuses at once.
  test::ScopedEnv release_host("PARLIVO_RELEASE_HOST", "https://127.0.0.1:1");
  auto held = std::make_shared<HeldPoolShell>(shell);
  test::LogCapture log(log::tray());
  const auto start_flow = [&] {
    // The settings are made anew for each flow but share the state's update turn, and that is what
    // lets a second flow see the first.
    updater::check_and_install_update(held, state->pages, updater::process_updater_settings(folders.data(), state->update_cache, state->update_turn),
                                      {.show_entry_text = [](std::string) {}, .show_settings = [] {}});
  };
  start_flow();
  // The first flow has taken the turn and queued its check, which has not run yet.
  EXPECT_EQ(held->held(), 1u);
  EXPECT_TRUE(payloads("update-status").empty());

  start_flow();
  EXPECT_EQ(held->held(), 1u) << "a second flow was started";
  ASSERT_EQ(payloads("update-status").size(), 1u);
  EXPECT_EQ(payloads("update-status")[0], R"({"message":"Uma atualização já está em andamento.","state":"error"})");

  held->run_held();
  // The check failed: its error is sent and logged, and the next click starts a new flow.
  const auto sent = payloads("update-status");
  // One refusal from the second click and one failure from the check that has just run.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[1].ends_with(R"(","state":"error"})")) << sent[1];
  EXPECT_TRUE(log.contains("Verificar atualizações: "));
  start_flow();
  // A queued task shows that the failed flow gave the turn back.
  EXPECT_EQ(held->held(), 1u);
  held->run_held();
}

// The tray's flow and the pages' installation take the run's one turn: neither starts while
// the other runs.
TEST_F(Tray, TheUpdateFlowAndTheInstallationShareOneTurn) {
  test::ScopedEnv release_host("PARLIVO_RELEASE_HOST", "https://127.0.0.1:1");
  auto held = std::make_shared<HeldPoolShell>(shell);
  const updater::UpdateFlowHooks quiet_hooks{.show_entry_text = [](std::string) {}, .show_settings = [] {}};
  updater::check_and_install_update(held, state->pages, updater_settings(*state), quiet_hooks);
  ASSERT_EQ(held->held(), 1u);
  // The installation returns its refusal to the caller, whereas the tray's flow sends the same
  // sentence as an update-status event.
  const auto refused = updater::download_and_install_update(shell, *state->pages, updater_settings(*state));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Uma atualização já está em andamento.");
  held->run_held();

  {
    // Stands in for a running installation: it holds the turn until the end of this block.
    updater::HeldTurn installing(state->update_turn);
    ASSERT_TRUE(installing.acquired());
    updater::check_and_install_update(held, state->pages, updater_settings(*state), quiet_hooks);
    // run_held emptied the queue above, so 0 means that the refused flow queued nothing.
    EXPECT_EQ(held->held(), 0u) << "a flow started beside an installation";
    EXPECT_EQ(payloads("update-status").back(), R"({"message":"Uma atualização já está em andamento.","state":"error"})");
  }
  // Given back: a new flow starts.
  updater::check_and_install_update(held, state->pages, updater_settings(*state), quiet_hooks);
  EXPECT_EQ(held->held(), 1u);
  held->run_held();
}

// Both setters can be called on a tray that has no menu or icon yet. They have no effect, and the
// tooltip text is not kept for later.
TEST(TrayWithoutMenu, EntriesUntouchedBeforeTheTrayIsBuilt) {
  tray::Tray tray;
  tray.set_update_entry_text("Versão em dia (v0.3.2)");
  tray.set_tooltip("Parlivo: Pronto");
  EXPECT_EQ(tray.tooltip(), "");
}

TEST(TrayGlyph, DarkDiscWithTransparentCorners) {
  const platform::RgbaImage glyph = tray::tray_glyph();
  ASSERT_EQ(glyph.pixels.size(), 22u * 22u * 4u);
  // Pixels lie row by row, four bytes each, with alpha as the fourth. For (21, 21) that is (21 *
  // 22 + 21) * 4 + 3 = 1935, the last of the 1936 bytes.
  const auto alpha = [&](int x, int y) { return glyph.pixels[(y * 22 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(21, 21), 0);
  EXPECT_EQ(alpha(11, 2), 255);
  // The centre is a light bar, the space beside it the dark disc.
  EXPECT_GT(glyph.pixels[(11 * 22 + 11) * 4], 200);
  // Reads the first colour byte two pixels left of the centre: (11 * 22 + 9) * 4 = 1004, against
  // 1012 for the bar.
  EXPECT_LT(glyph.pixels[(11 * 22 + 9) * 4], 40);
}

}  // namespace
}  // namespace parlivo
