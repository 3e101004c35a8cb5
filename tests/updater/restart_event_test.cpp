// The "restarting" `update-status` event with the real shell: a WebKit page listening through
// `window.parlivo` receives it, handed over on the main loop before the exit request ends the
// loop. Alone in its program, as an installation that succeeded refuses every later one.

#include "install_world.h"
#include "shell_world.h"

#include <gtest/gtest.h>

#include <thread>

namespace parlivo::updater {
namespace {

using json = nlohmann::ordered_json;

TEST(RestartingEvent, ReachesThePagesBeforeTheMainLoopEnds) {
  test::ShellWorld world({.pages = {{"/probe.html", "<!doctype html><meta charset=utf-8><title>probe</title>"}},
                          .startup_windows = false});
  world.open_page("probe", "probe.html");
  ASSERT_TRUE(world.wait_page_ready("probe"));
  auto listening = world.run_js(
      "probe", "window.got = []; await window.parlivo.listen('update-status', p => window.got.push(p)); return true;");
  ASSERT_TRUE(listening.ok) << listening.json;

  test::InstallWorld install;
  install.publish_installer("v0.4.0", test::new_program("0.4.0"));
  std::expected<UpdateStatus, std::string> result = std::unexpected(std::string("not run"));
  std::thread installer;
  // Runs until the installer's exit request ends the loop.
  const int exit_code = world.shell->run_loop([&] {
    installer = std::thread([&] { result = download_and_install_update(world.shell, *world.state->pages, install.settings); });
  });
  installer.join();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(exit_code, 0);

  std::string got;
  ASSERT_TRUE(world.pump_until([&] {
    auto answer = world.run_js("probe", "return window.got;");
    got = answer.json;
    return answer.ok && answer.json != "[]";
  }));
  // As the page's script holds it: the key order is the page's own.
  EXPECT_EQ(nlohmann::json::parse(got), nlohmann::json::array({{{"message", "Atualização baixada. O Parlivo vai reiniciar."},
                                                                {"state", "restarting"}}}));
}

}  // namespace
}  // namespace parlivo::updater
