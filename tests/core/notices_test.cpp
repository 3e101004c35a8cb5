/*
 * Checks the JSON a capsule state becomes and what a notice does to the overlay window, the page's
 * events, the log and the tray status, with the fake shell in place of a desktop. The JSON tests
 * compare plain values; the others call show_notice and then read back the shell's payloads,
 * window calls and visibility. The presenter is wired and the overlay window added before the
 * first notice, since both take part in showing it. Resets run on the shell's own clock, so a test
 * arms one and moves time on with advance.
 */
#include "core/notices.h"

#include "base/log.h"
#include "fake_shell.h"
#include "log_capture.h"
#include "model_fixtures.h"
#include "presentation/capsule.h"
#include "presentation/desktop_presenter.h"

#include <gtest/gtest.h>

namespace parlivo {
namespace {

using namespace std::chrono_literals;
using test::FakeShell;

// The comparison is on the whole string, so key order and escapes count as much as the values:
// state, text, then delivery, note or placeholder where the capsule has them. An empty delivery or
// note and a false placeholder leave their key out instead of writing null or false.
TEST(CapsuleStateJson, ByteForByte) {
  using enum NoticeState;
  struct Case {
    CapsuleState capsule;
    std::string json;
  };
  // Attention is written as "idle", so on the page a hint differs from an empty capsule by its
  // text alone. In the last case the byte FF comes out as EF BF BD, the UTF-8 replacement
  // character, and the letters around it are kept.
  const std::vector<Case> cases = {
      {{Success, "Olá, \"mundo\"", Delivery::Pasted, {}, false}, R"({"state":"success","text":"Olá, \"mundo\"","delivery":"pasted"})"},
      {{Success, "copiado", Delivery::Copied, {}, false}, R"({"state":"success","text":"copiado","delivery":"copied"})"},
      {{Success, "até aqui", Delivery::Pasted, "Gravação cortada: o microfone parou no meio do ditado.", false},
       R"({"state":"success","text":"até aqui","delivery":"pasted","note":"Gravação cortada: o microfone parou no meio do ditado."})"},
      {{Attention, "Não ouvi nada. Fale mais perto do microfone.", {}, {}, false},
       R"({"state":"idle","text":"Não ouvi nada. Fale mais perto do microfone."})"},
      {{Idle, "", {}, {}, false}, R"({"state":"idle","text":""})"},
      {{Recording, "linha\nnova\ttab", {}, {}, false}, R"({"state":"recording","text":"linha\nnova\ttab"})"},
      {{Transcribing, "Transcrevendo...", {}, {}, true}, R"({"state":"transcribing","text":"Transcrevendo...","placeholder":true})"},
      // Bytes that are not UTF-8 never stop the notice.
      {{Attention, "a\xff" "b", {}, {}, false}, "{\"state\":\"idle\",\"text\":\"a\xEF\xBF\xBD" "b\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(capsule_state_json(c.capsule), c.json);
}

// The page's names, each once: what the pages and the tests of the pages read.
TEST(CapsuleStateJson, NamesOfTheStatesAndDeliveries) {
  // Attention and Idle share one name, so a name read from a payload cannot be turned back into a
  // single NoticeState.
  const std::vector<std::pair<NoticeState, std::string_view>> states = {{NoticeState::Recording, "recording"},
                                                                        {NoticeState::Transcribing, "transcribing"},
                                                                        {NoticeState::Success, "success"},
                                                                        {NoticeState::Attention, "idle"},
                                                                        {NoticeState::Idle, "idle"}};
  for (const auto& [notice_state, name] : states) EXPECT_EQ(notice_state_name(notice_state), name);
  EXPECT_EQ(delivery_name(Delivery::Pasted), "pasted");
  EXPECT_EQ(delivery_name(Delivery::Copied), "copied");
}

// Holds one state and one fake shell with an overlay window. The audio service is a default one
// with no worker behind it, so tests on this fixture show notices but cannot record.
class Notices : public ::testing::Test {
 protected:
  explicit Notices(bool show_overlay = true) {
    AppConfig config;
    // Set before make_app_state receives the config, because the tests give show_notice the state
    // and no config of their own.
    config.show_overlay = show_overlay;
    state = make_app_state(config, make_speech_engine(config, folders.models()), audio::AudioService{});
    wire_desktop_presenter(state);
    shell->add_window("overlay");
  }

  std::vector<std::string> capsule_payloads() const { return shell->payloads("overlay-state"); }

  // Declared first so that the folder exists when the constructor body builds the speech engine on
  // it, and goes last when the members are destroyed in reverse order.
  test::UserFolders folders;
  std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
  std::shared_ptr<AppState> state;
};

// GoogleTest builds a fixture without arguments, so the other overlay setting needs a class of its
// own.
class NoticesWithCapsuleOff : public Notices {
 protected:
  NoticesWithCapsuleOff() : Notices(false) {}
};

TEST_F(NoticesWithCapsuleOff, UnforcedNoticeOnlyReachesThePage) {
  test::LogCapture log(log::core());
  show_notice(shell, state, NoticeState::Recording, "Ouvindo sua voz...", Visibility::ByOverlaySetting);
  // The caller passes no placeholder flag, yet the payload carries one: it is worked out on the
  // way from show_notice to the page.
  EXPECT_EQ(capsule_payloads(), (std::vector<std::string>{R"({"state":"recording","text":"Ouvindo sua voz...","placeholder":true})"}));
  EXPECT_TRUE(shell->window_calls().empty());
  EXPECT_FALSE(shell->window("overlay").visible);
  EXPECT_TRUE(log.contains("aviso só na bandeja (cápsula desligada): Ouvindo sua voz..."));
}

// Visibility::Always overrides the same setting that kept the window untouched in the test above.
TEST_F(NoticesWithCapsuleOff, ForcedNoticeShowsTheCapsule) {
  test::LogCapture log(log::core());
  show_notice(shell, state, NoticeState::Transcribing, "Transcrevendo...", Visibility::Always);
  EXPECT_EQ(capsule_payloads(), (std::vector<std::string>{R"({"state":"transcribing","text":"Transcrevendo...","placeholder":true})"}));
  EXPECT_TRUE(shell->window("overlay").visible);
  EXPECT_TRUE(log.contains("cápsula visível: Transcrevendo..."));
}

// The pointer at x 4000 lies on the second monitor, which spans 3840 to 7680. Centring the 1040
// wide window there leaves (3840 - 1040) / 2 = 1400 on its left, so the physical x is 5240 and the
// logical one 2620.
TEST_F(Notices, PlacedOnThePointersMonitorBeforeItIsShown) {
  platform::DisplayLayout layout;
  layout.monitors = {{.bounds = {0, 0, 1920, 1080}, .work_area = {0, 0, 1920, 1032}, .scale = 1},
                     {.bounds = {3840, 0, 3840, 2160}, .work_area = {3840, 0, 3840, 2064}, .scale = 2}};
  layout.pointer = platform::PointerPosition{4000, 100};
  layout.window_outer_size = platform::WindowSize{1040, 336};
  shell->set_display_layout(layout);

  show_notice(shell, state, NoticeState::Success, "texto", Visibility::Always, Delivery::Pasted);

  // The list keeps the order of the calls, so a window shown first and moved afterwards would fail
  // here.
  EXPECT_EQ(shell->window_calls(), (std::vector<std::string>{"move overlay", "show_inactive overlay"}));
  // Physical (3840 + 1400, 2064 - 336 - 32) in the shell's logical pixels at scale 2.
  EXPECT_EQ(shell->window("overlay").x, (3840 + 1400) / 2);
  // Measured from the bottom of the work area, 2064, and not from the monitor's 2160: 2064 - 336 -
  // 32 = 1696 physical, 848 logical.
  EXPECT_EQ(shell->window("overlay").y, (2064 - 368) / 2);
  EXPECT_EQ(capsule_payloads(), (std::vector<std::string>{R"({"state":"success","text":"texto","delivery":"pasted"})"}));
}

TEST_F(Notices, WithoutMonitorsTheCapsuleIsShownWhereItWas) {
  show_notice(shell, state, NoticeState::Recording, "Ouvindo sua voz...", Visibility::Always);
  EXPECT_EQ(shell->window_calls(), (std::vector<std::string>{"show_inactive overlay"}));
}

// Does not use the fixture, whose constructor would add the overlay window.
TEST(NoticesWithoutCapsule, MissingWindowIsLoggedAndThePageStillHearsIt) {
  test::UserFolders folders;
  AppConfig config;
  auto state = make_app_state(config, make_speech_engine(config, folders.models()), audio::AudioService{});
  wire_desktop_presenter(state);
  auto shell = std::make_shared<FakeShell>();
  test::LogCapture log(log::core());
  show_notice(shell, state, NoticeState::Attention, "Erro de áudio", Visibility::Always);
  EXPECT_EQ(shell->events().size(), 1u);
  EXPECT_TRUE(shell->window_calls().empty());
  EXPECT_TRUE(log.contains("janela da cápsula ausente; aviso na bandeja: Erro de áudio"));
}

TEST_F(Notices, ShowFailureIsLogged) {
  shell->fail_window_operations("overlay", "sem tela");
  test::LogCapture log(log::core());
  show_notice(shell, state, NoticeState::Attention, "aviso", Visibility::Always);
  EXPECT_TRUE(log.contains("cápsula não apareceu (sem tela): aviso"));
  // The payload goes out once even though the window operation failed.
  EXPECT_EQ(capsule_payloads().size(), 1u);
}

TEST_F(Notices, ResetHidesSendsEmptyIdleAndRefreshesTheTray) {
  show_notice(shell, state, NoticeState::Success, "pronto", Visibility::Always, Delivery::Copied);
  schedule_capsule_reset(shell, state, 5200ms);
  // One millisecond short of the delay nothing may have changed; the next advance reaches 5200
  // exactly and fires the reset.
  shell->advance(5199ms);
  EXPECT_TRUE(shell->window("overlay").visible);
  EXPECT_EQ(capsule_payloads().size(), 1u);
  EXPECT_EQ(state->tray_status.load(), 0);

  shell->advance(1ms);
  EXPECT_FALSE(shell->window("overlay").visible);
  EXPECT_EQ(capsule_payloads().back(), R"({"state":"idle","text":""})");
  EXPECT_NE(state->tray_status.load(), 0);
}

TEST_F(Notices, ResetArmedByAnOlderNoticeLeavesTheNewerOneAlone) {
  show_notice(shell, state, NoticeState::Success, "primeiro", Visibility::Always, Delivery::Pasted);
  schedule_capsule_reset(shell, state, 5200ms);
  shell->advance(3000ms);
  show_notice(shell, state, NoticeState::Recording, "Ouvindo sua voz...", Visibility::Always);

  // 3000 + 2200 = 5200, the moment the first notice's reset is due.
  shell->advance(2200ms);
  // No timer is left, so the old reset did fire and the capsule stayed because a newer notice had
  // been shown, not because the timer was still waiting.
  EXPECT_EQ(shell->pending_timers(), 0u);
  EXPECT_TRUE(shell->window("overlay").visible);
  EXPECT_EQ(capsule_payloads().back(), R"({"state":"recording","text":"Ouvindo sua voz...","placeholder":true})");
  // The tray status is still refreshed when the stale timer fires.
  EXPECT_NE(state->tray_status.load(), 0);

  // The newer notice's own reset still works.
  show_notice(shell, state, NoticeState::Attention, "Não ouvi nada. Fale mais perto do microfone.", Visibility::Always);
  schedule_capsule_reset(shell, state, 2400ms);
  shell->advance(2400ms);
  EXPECT_FALSE(shell->window("overlay").visible);
  EXPECT_EQ(capsule_payloads().back(), R"({"state":"idle","text":""})");
}

// Each run counts its own notices: another state's notice is no newer notice of this one.
TEST_F(Notices, ANoticeOfAnotherRunLeavesTheResetArmed) {
  show_notice(shell, state, NoticeState::Success, "pronto", Visibility::Always, Delivery::Pasted);
  schedule_capsule_reset(shell, state, 5200ms);
  const AppConfig config;
  const auto other = make_app_state(config, make_speech_engine(config, folders.models()), audio::AudioService{});
  // Were notices counted for the whole process, this one would make the armed reset stale and the
  // capsule would stay visible.
  show_notice(shell, other, NoticeState::Attention, "outro", Visibility::Always);

  shell->advance(5200ms);
  EXPECT_FALSE(shell->window("overlay").visible);
  EXPECT_EQ(capsule_payloads().back(), R"({"state":"idle","text":""})");
}

// Calls the reset directly with no notice before it: the hide, the idle payload and the tray
// refresh do not depend on the capsule being visible.
TEST_F(Notices, ResetOfAHiddenCapsuleStillSendsIdleAndRefreshes) {
  reset_capsule(shell, state);
  EXPECT_EQ(shell->window_calls(), (std::vector<std::string>{"hide overlay"}));
  EXPECT_EQ(capsule_payloads(), (std::vector<std::string>{R"({"state":"idle","text":""})"}));
  EXPECT_NE(state->tray_status.load(), 0);
}

}  // namespace
}  // namespace parlivo
