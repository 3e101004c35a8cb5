// One installation at a time, through to the replaced program. Alone in its program: once an
// installation has succeeded the process refuses every further one, as a program that is
// about to end must.

#include "install_world.h"

#include <gtest/gtest.h>

#include <future>

namespace parlivo::updater {
namespace {

using json = nlohmann::ordered_json;
using std::chrono::seconds;

TEST(DownloadAndInstallUpdate, OneInstallationAtATimeThroughToTheNewProgram) {
  test::InstallWorld world;
  const auto mark = world.temp() / "mark";
  const auto release = world.temp() / "release";
  const std::string new_program = test::new_program("0.4.0", "echo started >> '" + mark.string() + "'");
  world.publish_installer("v0.4.0", new_program);
  // The first download waits in its body until the test lets it go.
  world.host.set_rules({{"/dl/Parlivo-linux-x64", {{"always", {{"stall_at", 5}, {"release", release.string()}}}}}});
  world.settings.time_limit = seconds(30);

  auto first = std::async(std::launch::async, [&] { return world.install(); });
  ASSERT_TRUE(test::wait_until([&] { return world.installer_requests() == 1; }));
  EXPECT_EQ(world.install().error(), "Uma atualização já está em andamento.");
  EXPECT_EQ(world.manifest_requests(), 1u);  // the second one did not even check

  test::write_file(release, "");
  auto status = first.get();
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->update_available);
  EXPECT_EQ(status->latest_version, "0.4.0");
  const auto events = world.shell->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "update-status");
  EXPECT_EQ(json::parse(events[0].payload),
            json({{"message", "Atualização baixada. O Parlivo vai reiniciar."}, {"state", "restarting"}}));
  EXPECT_EQ(world.shell->exit_requested(), 0);
  // The program stays until its process has ended.
  EXPECT_EQ(test::read_file(world.target_file()), "old program");

  // A process on its way out installs nothing more.
  EXPECT_EQ(world.install().error(), "Uma atualização já está em andamento.");

  world.sleeper().terminate();
  ASSERT_TRUE(test::wait_until([&] { return test::read_file(mark) == "started\n"; }));
  EXPECT_EQ(test::read_file(world.target_file()), new_program);
  EXPECT_TRUE(test::wait_until([&] { return world.temp_entries().empty(); }));
}

}  // namespace
}  // namespace parlivo::updater
