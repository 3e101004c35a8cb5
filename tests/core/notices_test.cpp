#include "notices.h"

#include "fake_shell.h"
#include "log.h"
#include "log_capture.h"
#include "model_fixtures.h"

#include <gtest/gtest.h>

namespace parlivo {
namespace {

using namespace std::chrono_literals;
using test::FakeShell;

TEST(OverlayStateJson, ByteForByte) {
  struct Case {
    OverlayState overlay;
    std::string json;
  };
  const std::vector<Case> cases = {
      {{"success", "Olá, \"mundo\"", "pasted"}, R"({"state":"success","text":"Olá, \"mundo\"","delivery":"pasted"})"},
      {{"success", "copiado", "copied"}, R"({"state":"success","text":"copiado","delivery":"copied"})"},
      {{"success", "até aqui", "pasted", "Gravação cortada: o microfone parou no meio do ditado."},
       R"({"state":"success","text":"até aqui","delivery":"pasted","note":"Gravação cortada: o microfone parou no meio do ditado."})"},
      {{"idle", "Não ouvi nada. Fale mais perto do microfone.", std::nullopt},
       R"({"state":"idle","text":"Não ouvi nada. Fale mais perto do microfone."})"},
      {{"idle", "", std::nullopt}, R"({"state":"idle","text":""})"},
      {{"recording", "linha\nnova\ttab", std::nullopt}, R"({"state":"recording","text":"linha\nnova\ttab"})"},
      // Bytes that are not UTF-8 never stop the notice.
      {{"idle", "a\xff" "b", std::nullopt}, "{\"state\":\"idle\",\"text\":\"a\xEF\xBF\xBD" "b\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(overlay_state_json(c.overlay), c.json);
}

class Notices : public ::testing::Test {
 protected:
  explicit Notices(bool show_overlay = true) {
    AppConfig config;
    config.show_overlay = show_overlay;
    state = make_app_state(config, make_speech_engine(config, folders.models()), audio::AudioService{});
    shell->add_window("overlay");
  }

  std::vector<std::string> overlay_payloads() const { return shell->payloads("overlay-state"); }

  test::UserFolders folders;
  std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
  std::shared_ptr<AppState> state;
};

class NoticesWithCapsuleOff : public Notices {
 protected:
  NoticesWithCapsuleOff() : Notices(false) {}
};

TEST_F(NoticesWithCapsuleOff, UnforcedNoticeOnlyReachesThePage) {
  test::LogCapture log(log::core());
  show_notice(shell, state, "recording", "Ouvindo sua voz...", false);
  EXPECT_EQ(overlay_payloads(), (std::vector<std::string>{R"({"state":"recording","text":"Ouvindo sua voz..."})"}));
  EXPECT_TRUE(shell->window_calls().empty());
  EXPECT_FALSE(shell->window("overlay").visible);
  EXPECT_TRUE(log.contains("aviso só na bandeja (cápsula desligada): Ouvindo sua voz..."));
}

TEST_F(NoticesWithCapsuleOff, ForcedNoticeShowsTheCapsule) {
  test::LogCapture log(log::core());
  show_notice(shell, state, "transcribing", "Transcrevendo...", true);
  EXPECT_EQ(overlay_payloads(), (std::vector<std::string>{R"({"state":"transcribing","text":"Transcrevendo..."})"}));
  EXPECT_TRUE(shell->window("overlay").visible);
  EXPECT_TRUE(log.contains("cápsula visível: Transcrevendo..."));
}

TEST_F(Notices, PlacedOnThePointersMonitorBeforeItIsShown) {
  platform::DisplayLayout layout;
  layout.monitors = {{.bounds = {0, 0, 1920, 1080}, .work_area = {0, 0, 1920, 1032}, .scale = 1},
                     {.bounds = {3840, 0, 3840, 2160}, .work_area = {3840, 0, 3840, 2064}, .scale = 2}};
  layout.pointer = platform::PointerPosition{4000, 100};
  layout.window_outer_size = platform::WindowSize{1040, 336};
  shell->set_display_layout(layout);

  show_notice(shell, state, "success", "texto", true, "pasted");

  EXPECT_EQ(shell->window_calls(), (std::vector<std::string>{"move overlay", "show_inactive overlay"}));
  // Physical (3840 + 1400, 2064 - 336 - 32) in the shell's logical pixels at scale 2.
  EXPECT_EQ(shell->window("overlay").x, (3840 + 1400) / 2);
  EXPECT_EQ(shell->window("overlay").y, (2064 - 368) / 2);
  EXPECT_EQ(overlay_payloads(), (std::vector<std::string>{R"({"state":"success","text":"texto","delivery":"pasted"})"}));
}

TEST_F(Notices, WithoutMonitorsTheCapsuleIsShownWhereItWas) {
  show_notice(shell, state, "recording", "Ouvindo sua voz...", true);
  EXPECT_EQ(shell->window_calls(), (std::vector<std::string>{"show_inactive overlay"}));
}

TEST(NoticesWithoutCapsule, MissingWindowIsLoggedAndThePageStillHearsIt) {
  test::UserFolders folders;
  AppConfig config;
  auto state = make_app_state(config, make_speech_engine(config, folders.models()), audio::AudioService{});
  auto shell = std::make_shared<FakeShell>();
  test::LogCapture log(log::core());
  show_notice(shell, state, "idle", "Erro de áudio", true);
  EXPECT_EQ(shell->events().size(), 1u);
  EXPECT_TRUE(shell->window_calls().empty());
  EXPECT_TRUE(log.contains("janela da cápsula ausente; aviso na bandeja: Erro de áudio"));
}

TEST_F(Notices, ShowFailureIsLogged) {
  shell->fail_window_operations("overlay", "sem tela");
  test::LogCapture log(log::core());
  show_notice(shell, state, "idle", "aviso", true);
  EXPECT_TRUE(log.contains("cápsula não apareceu (sem tela): aviso"));
  EXPECT_EQ(overlay_payloads().size(), 1u);
}

TEST_F(Notices, ResetHidesSendsEmptyIdleAndRefreshesTheTray) {
  show_notice(shell, state, "success", "pronto", true, "copied");
  schedule_overlay_reset(shell, state, 5200ms);
  shell->advance(5199ms);
  EXPECT_TRUE(shell->window("overlay").visible);
  EXPECT_EQ(overlay_payloads().size(), 1u);
  EXPECT_EQ(state->tray_status.load(), 0);

  shell->advance(1ms);
  EXPECT_FALSE(shell->window("overlay").visible);
  EXPECT_EQ(overlay_payloads().back(), R"({"state":"idle","text":""})");
  EXPECT_NE(state->tray_status.load(), 0);
}

TEST_F(Notices, ResetArmedByAnOlderNoticeLeavesTheNewerOneAlone) {
  show_notice(shell, state, "success", "primeiro", true, "pasted");
  schedule_overlay_reset(shell, state, 5200ms);
  shell->advance(3000ms);
  show_notice(shell, state, "recording", "Ouvindo sua voz...", true);

  shell->advance(2200ms);
  EXPECT_EQ(shell->pending_timers(), 0u);
  EXPECT_TRUE(shell->window("overlay").visible);
  EXPECT_EQ(overlay_payloads().back(), R"({"state":"recording","text":"Ouvindo sua voz..."})");
  // The tray status is still refreshed when the stale timer fires.
  EXPECT_NE(state->tray_status.load(), 0);

  // The newer notice's own reset still works.
  show_notice(shell, state, "idle", "Não ouvi nada. Fale mais perto do microfone.", true);
  schedule_overlay_reset(shell, state, 2400ms);
  shell->advance(2400ms);
  EXPECT_FALSE(shell->window("overlay").visible);
  EXPECT_EQ(overlay_payloads().back(), R"({"state":"idle","text":""})");
}

TEST_F(Notices, ResetOfAHiddenCapsuleStillSendsIdleAndRefreshes) {
  reset_overlay(shell, state);
  EXPECT_EQ(shell->window_calls(), (std::vector<std::string>{"hide overlay"}));
  EXPECT_EQ(overlay_payloads(), (std::vector<std::string>{R"({"state":"idle","text":""})"}));
  EXPECT_NE(state->tray_status.load(), 0);
}

}  // namespace
}  // namespace parlivo
