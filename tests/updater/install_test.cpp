// The installer's refusals and failures: each leaves the program, the temporary folder and the
// process as they were.

#include "command_harness.h"
#include "install_world.h"

#include <gtest/gtest.h>

namespace parlivo::updater {
namespace {

using json = nlohmann::ordered_json;
using test::InstallWorld;

const std::string NEW_PROGRAM = "#!/bin/sh\nexit 0\n";

void expect_nothing_done(InstallWorld& world) {
  EXPECT_TRUE(world.shell->events().empty());
  EXPECT_FALSE(world.shell->exit_requested());
  EXPECT_TRUE(world.temp_entries().empty());
  EXPECT_EQ(test::read_file(world.target_file()), "old program");
  EXPECT_TRUE(world.sleeper().running());
}

TEST(DownloadAndInstallUpdate, NoNewerReleaseDownloadsNothing) {
  InstallWorld world;
  world.publish_installer("0.3.2", NEW_PROGRAM);
  auto status = world.install();
  ASSERT_TRUE(status) << status.error();
  EXPECT_FALSE(status->update_available);
  EXPECT_EQ(status->message, "Você já está na versão mais recente (0.3.2).");
  EXPECT_EQ(world.installer_requests(), 0u);
  expect_nothing_done(world);
}

TEST(DownloadAndInstallUpdate, RefusesAReleaseItCannotTrust) {
  struct Case {
    std::string name;
    json assets;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no installer", json::array({{{"name", "Parlivo-windows-x64.exe"}, {"browser_download_url", "https://x"}}}),
       "Não há instalador para esta plataforma na release."},
      {"no digest", json::array({{{"name", "Parlivo-linux-x64"}, {"browser_download_url", "https://x"}}}),
       "A release não traz o SHA-256 do instalador."},
      {"digest too short",
       json::array({{{"name", "Parlivo-linux-x64"}, {"browser_download_url", "https://x"}, {"sha256", std::string(63, 'a')}}}),
       "O SHA-256 do instalador na release é inválido."},
      {"digest not hex",
       json::array({{{"name", "Parlivo-linux-x64"}, {"browser_download_url", "https://x"}, {"sha256", std::string(64, 'g')}}}),
       "O SHA-256 do instalador na release é inválido."},
  };
  for (const auto& c : cases) {
    InstallWorld world;
    world.publish({{"tag", "v0.4.0"}, {"assets", c.assets}});
    auto status = world.install();
    ASSERT_FALSE(status) << c.name;
    EXPECT_EQ(status.error(), c.error) << c.name;
    expect_nothing_done(world);
  }
}

TEST(DownloadAndInstallUpdate, AFailedCheckReturnsItsText) {
  InstallWorld world;
  world.publish_installer("v0.4.0", NEW_PROGRAM);
  world.host.set_rules({{"/release.json", {{"always", {{"status", 500}}}}}});
  EXPECT_EQ(world.install().error(), "Servidor de releases respondeu HTTP 500 Internal Server Error");
  expect_nothing_done(world);
}

TEST(DownloadAndInstallUpdate, DownloadFailuresLeaveNoFile) {
  struct Case {
    json behaviour;
    std::string error;  // a prefix when it ends with ": "
  };
  const std::vector<Case> cases = {
      {{{"status", 404}}, "Download HTTP 404 Not Found"},
      {{{"status", 500}}, "Download HTTP 500 Internal Server Error"},
      {{{"redirect", "{http}/dl/Parlivo-linux-x64"}}, "Download falhou: "},
      {{{"stall", 3}}, "Download falhou: nenhum dado recebido em 1 s"},
      {{{"stall_at", 10}, {"stall", 3}}, "Gravar arquivo: nenhum dado recebido em 1 s"},
      {{{"cut", 100}}, "Gravar arquivo: a transferência parou em 100 de 5000 bytes"},
      {{{"cut", 100}, {"chunked", true}}, "Gravar arquivo: "},
  };
  for (const auto& c : cases) {
    InstallWorld world;
    world.settings.time_limit = std::chrono::seconds(1);  // the stalls outlast it
    world.publish_installer("v0.4.0", std::string(5000, 'x'));
    world.host.set_rules({{"/dl/Parlivo-linux-x64", {{"always", c.behaviour}}}});
    auto status = world.install();
    ASSERT_FALSE(status) << c.behaviour.dump();
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(status.error().starts_with(c.error)) << status.error();
    } else {
      EXPECT_EQ(status.error(), c.error);
    }
    expect_nothing_done(world);
  }
}

TEST(DownloadAndInstallUpdate, AnInstallerAddressWithoutHttpsIsNotFetched) {
  InstallWorld world;
  const std::string content = NEW_PROGRAM;
  world.host.add_file("/dl/Parlivo-linux-x64", content);
  world.publish({{"tag", "v0.4.0"},
                 {"assets",
                  {{{"name", "Parlivo-linux-x64"},
                    {"browser_download_url", "http" + world.host.url("/dl/Parlivo-linux-x64").substr(5)},
                    {"sha256", test::sha256_hex(content)}}}}});
  auto status = world.install();
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().starts_with("Download falhou: ")) << status.error();
  EXPECT_EQ(world.installer_requests(), 0u);
  expect_nothing_done(world);
}

TEST(DownloadAndInstallUpdate, ASlowButSteadyDownloadIsReadToItsEnd) {
  InstallWorld world;
  // 4,000 bytes, 400 at a time every 0.3 s: 2.7 s in all against the 1 s limit. The digest is
  // that of other bytes, so the whole body is read and then refused.
  world.publish_installer("v0.4.0", std::string(4000, 'y'), test::sha256_hex("other"));
  world.host.set_rules({{"/dl/Parlivo-linux-x64", {{"always", {{"chunk", 400}, {"pace", 0.3}}}}}});
  EXPECT_EQ(world.install().error(), "O instalador baixado não confere com o SHA-256 da release.");
  expect_nothing_done(world);
}

TEST(DownloadAndInstallUpdate, AnEmptyInstallerIsRefused) {
  InstallWorld world;
  world.publish_installer("v0.4.0", "");
  EXPECT_EQ(world.install().error(), "O instalador baixado está vazio.");
  expect_nothing_done(world);
}

TEST(DownloadAndInstallUpdate, ATemporaryFolderThatIsNoneFails) {
  InstallWorld world;
  world.publish_installer("v0.4.0", NEW_PROGRAM);
  test::ScopedEnv missing("TMPDIR", (world.temp() / "missing").string());
  auto status = world.install();
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().starts_with("Pasta de download: ")) << status.error();
  expect_nothing_done(world);
}

TEST(InstallUpdateCommand, AnswersTheStatusWhenThereIsNothingNewer) {
  InstallWorld world;
  test::ScopedEnv host("PARLIVO_RELEASE_HOST", world.host.origin());
  world.publish_installer("0.3.2", NEW_PROGRAM);
  test::CommandHarness harness;
  auto answer = harness.invoke("install_update");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(json::parse(answer.json)["message"], "Você já está na versão mais recente (0.3.2).");
  EXPECT_FALSE(harness.shell->exit_requested());

  world.publish({{"tag", "v0.4.0"}});
  answer = harness.invoke("install_update");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(json::parse(answer.json), "Não há instalador para esta plataforma na release.");
}

}  // namespace
}  // namespace parlivo::updater
