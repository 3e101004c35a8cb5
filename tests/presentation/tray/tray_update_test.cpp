// The tray's "update" entry against a local HTTPS release server.

#include "presentation/tray/tray.h"

#include "fake_shell.h"
#include "fake_tray_icon.h"
#include "model_fixtures.h"
#include "presentation/desktop_presenter.h"
#include "presentation/page_notifier.h"
#include "release_world.h"

#include <gtest/gtest.h>

namespace parlivo {
namespace {

using namespace std::chrono_literals;
using test::FakeShell;
using test::FakeTrayIcon;

class TrayUpdate : public ::testing::Test {
 protected:
  TrayUpdate() : release_host_("PARLIVO_RELEASE_HOST", release.host.origin()) {
    AppConfig config;
    config.onboarding_complete = true;
    state = make_app_state(config, make_speech_engine(config, folders.models()), audio::AudioService{});
    presenter = wire_desktop_presenter(state);
    wire_page_notifier(state, shell);
    icon = test::build_fake_tray(shell, state, presenter->tray);
    EXPECT_TRUE(icon);
  }

  std::vector<std::string> payloads(const std::string& name) const { return shell->payloads(name); }

  test::ReleaseWorld release;
  test::UserFolders folders;
  std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
  std::shared_ptr<AppState> state;
  std::shared_ptr<DesktopPresenter> presenter;
  std::shared_ptr<FakeTrayIcon> icon;

 private:
  test::ScopedEnv release_host_;
};

TEST_F(TrayUpdate, NoUpdateSaysTheVersionIsCurrentAndNothingElse) {
  release.publish({{"tag", "v0.3.2"}, {"assets", nlohmann::ordered_json::array()}});
  icon->spec.on_menu_entry("update");
  ASSERT_TRUE(shell->run_posted_until([&] { return icon->entries.at("update").text != "Verificar atualizações..."; }));
  // Sent after the entry's change was posted.
  ASSERT_TRUE(shell->wait_for_events("update-check", 1));
  EXPECT_EQ(icon->entries.at("update").text, "Versão em dia (v0.3.2)");
  EXPECT_TRUE(icon->entries.at("update").enabled);
  ASSERT_EQ(payloads("update-check").size(), 1u);
  EXPECT_TRUE(payloads("update-check")[0].find(R"("update_available":false)") != std::string::npos);
  EXPECT_TRUE(payloads("update-status").empty());
  EXPECT_TRUE(shell->window_calls().empty());
}

TEST_F(TrayUpdate, KnownUpdateSkipsTheCheckAndAFailedInstallShowsTheSettings) {
  // The digest is wrong, so nothing is ever replaced.
  release.publish_installer("v9.0.0", "novo programa", std::string(64, '0'));
  ASSERT_TRUE(updater::check_updates(true, updater::process_updater_settings(folders.data(), state->update_cache, state->update_turn))
                  .has_value());
  const size_t manifests_before = release.manifest_requests();

  icon->spec.on_menu_entry("update");
  ASSERT_TRUE(shell->run_posted_until([&] { return payloads("update-status").size() >= 2 && shell->window_exists("settings"); }))
      << payloads("update-status").size();
  const auto sent = payloads("update-status");
  EXPECT_EQ(sent[0], R"({"message":"Baixando v9.0.0…","state":"downloading"})");
  EXPECT_TRUE(sent[1].ends_with(R"(","state":"error"})")) << sent[1];
  EXPECT_EQ(payloads("update-check").size(), 1u);
  EXPECT_TRUE(shell->window("settings").visible);
  // Only the installer's own check went to the server: the tray did not check first.
  EXPECT_EQ(release.manifest_requests() - manifests_before, 1u);
}

// The user asked from the tray: a check that fails opens the settings, where the page shows it,
// in a sentence of ours rather than the parser's or the network library's.
TEST_F(TrayUpdate, AFailedCheckShowsTheSettingsWithAPlainText) {
  struct Case {
    std::string what;
    std::optional<std::string> host;  // none: the fixture's server
    std::string shown;
  };
  release.host.add_file("/release.json", "isto não é JSON");
  for (const Case& c : {Case{"not JSON", std::nullopt,
                             "O servidor de atualizações mandou uma resposta que o Parlivo não entende. Tente de novo mais tarde."},
                        Case{"no server", "https://127.0.0.1:1",
                             "Não foi possível falar com o servidor de atualizações. Confira a conexão e tente de novo."}}) {
    SCOPED_TRACE(c.what);
    std::optional<test::ScopedEnv> host;
    if (c.host) host.emplace("PARLIVO_RELEASE_HOST", *c.host);
    if (shell->window_exists("settings")) {
      ASSERT_TRUE(shell->hide_window("settings"));
    }
    // The settings come up before the worker gives back the update turn; a click before that
    // would be told that an update is running. Nothing is posted when the turn goes back.
    ASSERT_TRUE(test::wait_until([&] { return !state->update_turn->taken.load(); }));
    const size_t sent_before = payloads("update-status").size();

    icon->spec.on_menu_entry("update");
    ASSERT_TRUE(shell->run_posted_until([&] { return shell->window_visible("settings"); }));
    const auto sent = payloads("update-status");
    ASSERT_EQ(sent.size(), sent_before + 1);
    EXPECT_EQ(nlohmann::json::parse(sent.back()), nlohmann::json({{"message", c.shown}, {"state", "error"}}));
    EXPECT_EQ(icon->entries.at("update").text, "Verificar atualizações...");
  }
}

TEST_F(TrayUpdate, AKnownUpdateThatIsGoneEndsTheDownloadWithTheFreshCheck) {
  release.publish_installer("v9.0.0", "novo programa");
  ASSERT_TRUE(updater::check_updates(true, updater::process_updater_settings(folders.data(), state->update_cache, state->update_turn))
                  .has_value());
  // Withdrawn since the cache was filled: the installer's own check finds nothing newer.
  release.publish({{"tag", "v0.3.2"}, {"assets", nlohmann::ordered_json::array()}});

  icon->spec.on_menu_entry("update");
  ASSERT_TRUE(shell->run_posted_until([&] { return icon->entries.at("update").text == "Versão em dia (v0.3.2)"; },
                                      test::kPatience));
  ASSERT_TRUE(shell->wait_for_events("update-check", 2, test::kPatience));
  EXPECT_EQ(payloads("update-status"), std::vector<std::string>{R"({"message":"Baixando v9.0.0…","state":"downloading"})"});
  const auto checks = payloads("update-check");
  EXPECT_NE(checks[0].find(R"("update_available":true)"), std::string::npos);
  EXPECT_NE(checks[1].find(R"("update_available":false)"), std::string::npos);
  EXPECT_EQ(release.installer_requests(), 0u);
}

}  // namespace
}  // namespace parlivo
