// What the user sees of an update that fails, in the real settings window: the tray's "update"
// entry (through a fake tray icon) against the local HTTPS release server, "Verificar agora",
// and a start after an update that could not be applied. Each state is saved as a screenshot.
#include "settings_window.h"

#include "fake_tray_icon.h"
#include "release_world.h"
#include "core/page_port.h"
#include "updater/updater.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace parlivo::test {
namespace {

using json = nlohmann::json;

const std::string NO_ANSWER = "Não foi possível falar com o servidor de atualizações. Confira a conexão e tente de novo.";
const std::string BAD_MANIFEST =
    "O servidor de atualizações mandou uma resposta que o Parlivo não entende. Tente de novo mais tarde.";
// Nothing listens there.
const std::string NO_SERVER = "https://127.0.0.1:1";

AppConfig onboarded() {
  AppConfig config;
  config.onboarding_complete = true;
  return config;
}

// The card's and the header's state as the user reads it.
struct UpdateView {
  std::string text;
  bool failed = false;
  std::string checked_at;
  bool header_shown = false;
  std::string header;
  std::string tab;
  bool card_in_view = false;
};

UpdateView update_view(ShellWorld& world) {
  const auto value = page_value(world,
      "(() => { const card = document.getElementById('card-updates').getBoundingClientRect();"
      " return { text: document.getElementById('update-status-text').textContent,"
      " failed: document.getElementById('update-status-text').classList.contains('update-failed'),"
      " checked: document.getElementById('update-checked-at').hidden ? '' : document.getElementById('update-checked-at').textContent,"
      " header_shown: !document.getElementById('btn-header-update').hidden,"
      " header: document.getElementById('header-update-label').textContent,"
      " tab: document.querySelector('.tab.active').dataset.pane,"
      " in_view: card.top >= 0 && card.bottom <= innerHeight }; })()");
  if (!value) return {};
  return {.text = (*value)["text"],
          .failed = (*value)["failed"],
          .checked_at = (*value)["checked"],
          .header_shown = (*value)["header_shown"],
          .header = (*value)["header"],
          .tab = (*value)["tab"],
          .card_in_view = (*value)["in_view"]};
}

// The user closed the settings window, then chose "update" in the tray: the window comes back
// on the updates card, whose text and header say what went wrong, in our words.
TEST(UpdateCard, AFailedUpdateFromTheTrayShowsInTheHeaderAndTheCard) {
  ReleaseWorld release;
  release.publish({{"tag", "v0.3.2"}});
  ScopedEnv origin("PARLIVO_RELEASE_HOST", release.host.origin());
  ShellWorld world({.config = onboarded()});
  auto icon = build_fake_tray(world.shell, world.state, world.presenter->tray);
  ASSERT_TRUE(icon);
  ASSERT_TRUE(open_settings(world));
  ASSERT_TRUE(wait_in_page(world, live_settings_shown()));

  struct Case {
    std::string name;
    std::function<void()> publish;
    std::string host;
    std::string shown;
  };
  const std::string installer(5000, 'x');
  const std::vector<Case> cases = {
      {"not-json", [&] { release.host.add_file("/release.json", "isto não é JSON {"); }, release.host.origin(), BAD_MANIFEST},
      {"no-server", [] {}, NO_SERVER, NO_ANSWER},
      {"digest-mismatch", [&] { release.publish_installer("v9.9.9", installer, sha256_hex("outro programa")); },
       release.host.origin(), "O instalador baixado não confere com o SHA-256 da release."},
      {"cut-download",
       [&] {
         release.publish_installer("v9.9.9", installer);
         release.host.set_rules({{"/dl/Parlivo-linux-x64", {{"always", {{"cut", 100}}}}}});
       },
       release.host.origin(), "O download da atualização foi interrompido. Tente de novo."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.publish();
    ScopedEnv host("PARLIVO_RELEASE_HOST", c.host);
    ASSERT_TRUE(world.run_js(SETTINGS, "document.querySelector('.tab[data-pane=\"tab-models\"]').click(); return true;").ok);
    ASSERT_TRUE(world.shell->hide_window(SETTINGS));

    icon->spec.on_menu_entry("update");
    ASSERT_TRUE(world.pump_until([&] { return world.shell->window_visible(SETTINGS) && update_view(world).text == c.shown; }))
        << update_view(world).text;
    const UpdateView view = update_view(world);
    EXPECT_TRUE(view.failed);
    EXPECT_TRUE(view.checked_at.starts_with("Última tentativa às ")) << view.checked_at;
    EXPECT_TRUE(view.header_shown);
    EXPECT_EQ(view.header, "Tentar de novo");
    EXPECT_EQ(view.tab, "tab-audio");
    EXPECT_TRUE(view.card_in_view);
    ASSERT_TRUE(world.pump_until([&] { return world.shell->window_visible(SETTINGS); }));
    EXPECT_TRUE(save_screenshot(world, "update-" + c.name));
  }
}

// "Verificar agora" changes what the card says every time: the failure in our words, then the
// up-to-date answer with the time of its check.
TEST(UpdateCard, CheckNowShowsEveryOutcome) {
  ReleaseWorld release;
  ScopedEnv host("PARLIVO_RELEASE_HOST", NO_SERVER);
  ShellWorld world({.config = onboarded()});
  ASSERT_TRUE(open_settings(world));
  ASSERT_TRUE(wait_in_page(world, live_settings_shown()));
  // The load's own check has already failed.
  EXPECT_EQ(update_view(world).text, NO_ANSWER);
  const std::string click = "document.querySelector('.tab[data-pane=\"tab-audio\"]').click();"
                            " document.getElementById('btn-check-update').click(); return true;";

  ASSERT_TRUE(world.run_js(SETTINGS, "document.getElementById('update-status-text').textContent = ''; return true;").ok);
  ASSERT_TRUE(world.run_js(SETTINGS, click).ok);
  ASSERT_TRUE(world.pump_until([&] { return update_view(world).text == NO_ANSWER; }));
  UpdateView view = update_view(world);
  EXPECT_TRUE(view.failed);
  EXPECT_TRUE(view.checked_at.starts_with("Última tentativa às ")) << view.checked_at;
  EXPECT_FALSE(view.header_shown);
  ASSERT_TRUE(world.run_js(SETTINGS, "document.getElementById('card-updates').scrollIntoView(); return true;").ok);
  EXPECT_TRUE(save_screenshot(world, "update-check-now-no-server"));

  release.publish({{"tag", "v0.3.2"}});
  ScopedEnv reachable("PARLIVO_RELEASE_HOST", release.host.origin());
  ASSERT_TRUE(world.run_js(SETTINGS, click).ok);
  const std::string current = "Você já está na versão mais recente (0.3.2).";
  ASSERT_TRUE(world.pump_until([&] { return update_view(world).text == current; }));
  view = update_view(world);
  EXPECT_FALSE(view.failed);
  EXPECT_TRUE(view.checked_at.starts_with("Última verificação às ")) << view.checked_at;
  EXPECT_TRUE(save_screenshot(world, "update-check-now-current"));
}

// The start after an update the apply script had to undo: the reason is logged, the window says
// the update was not applied and offers to try again.
TEST(UpdateCard, AnUpdateUndoneBeforeThisStartIsShownAfterIt) {
  ReleaseWorld release;
  release.publish({{"tag", "v0.3.2"}});
  ScopedEnv host("PARLIVO_RELEASE_HOST", release.host.origin());
  ShellWorld world({.config = onboarded()});
  ASSERT_TRUE(open_settings(world));
  ASSERT_TRUE(wait_in_page(world, live_settings_shown()));
  updater::UpdaterSettings settings = updater_settings(*world.state);
  write_file(settings.failure_report, "o novo programa terminou com o código 139 antes de iniciar\n");

  updater::startup_update_check(world.shell, world.state->pages, settings, [](std::string) {});
  const std::string shown = "A atualização não foi aplicada; o Parlivo continua na v0.3.2.";
  ASSERT_TRUE(world.pump_until([&] { return update_view(world).text == shown; })) << update_view(world).text;
  const UpdateView view = update_view(world);
  EXPECT_TRUE(view.failed);
  EXPECT_EQ(view.header, "Tentar de novo");
  EXPECT_EQ(view.tab, "tab-audio");
  EXPECT_TRUE(view.card_in_view);
  EXPECT_TRUE(save_screenshot(world, "update-undone"));
}

}  // namespace
}  // namespace parlivo::test
