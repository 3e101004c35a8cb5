// The installer's refusals and failures: each leaves the program, the temporary folder and the
// process as they were.

#include "base/log.h"
#include "command_harness.h"
#include "install_world.h"
#include "log_capture.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace parlivo::updater {
namespace {

using json = nlohmann::ordered_json;
using test::InstallWorld;

// A script that exits with 0 and prints nothing. The `--version` check would refuse it, as in the
// "no answer" case below, so it only suits tests whose installation stops before the new program
// is tried.
const std::string NEW_PROGRAM = "#!/bin/sh\nexit 0\n";

// Looks at each trace an installation could leave: an event, an exit request, a download, a
// changed target or an ended process. In the temporary folder only names starting with
// "parlivo-update-" count. EXPECT instead of ASSERT lets one failing run list everything that
// changed.
void expect_nothing_done(InstallWorld& world) {
  EXPECT_TRUE(world.shell->events().empty());
  EXPECT_FALSE(world.shell->exit_requested());
  EXPECT_TRUE(world.temp_entries().empty());
  EXPECT_EQ(test::read_file(world.target_file()), "old program");
  // The sleeper's pid is the one given to the installer as its target, so this shows that the
  // process to be replaced was left alone.
  EXPECT_TRUE(world.sleeper().running());
}

// The published tag equals the running version, 0.3.2. An installer is on offer all the same, so
// zero installer requests come from the version comparison and not from a missing file.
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

// Each case is newer than 0.3.2, so only its assets can stop it. A digest must be 64 hex digits:
// 63 times 'a' fails on length, while 64 times 'g' has the right length and fails on its
// characters.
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
    // ASSERT and not EXPECT, because reading error() from a result that holds a value is undefined
    // behaviour.
    ASSERT_FALSE(status) << c.name;
    EXPECT_EQ(status.error(), c.error) << c.name;
    expect_nothing_done(world);
  }
}

// The rule replaces the answer for the manifest published just before. The text of the failed
// check comes back unchanged as the error of the installation.
TEST(DownloadAndInstallUpdate, AFailedCheckReturnsItsText) {
  InstallWorld world;
  world.publish_installer("v0.4.0", NEW_PROGRAM);
  world.host.set_rules({{"/release.json", {{"always", {{"status", 500}}}}}});
  EXPECT_EQ(world.install().error(), "Servidor de releases respondeu HTTP 500 Internal Server Error");
  expect_nothing_done(world);
}

// The user reads a plain sentence; the log keeps the cause.
TEST(DownloadAndInstallUpdate, DownloadFailuresLeaveNoFile) {
  // Two texts, told apart by how far the transfer got: this one when no body began to arrive,
  // `cut` when it broke off midway. An HTTP error status has a text of its own and uses neither.
  const std::string no_download = "Não foi possível baixar a atualização. Confira a conexão e tente de novo.";
  const std::string cut = "O download da atualização foi interrompido. Tente de novo.";
  struct Case {
    json behaviour;
    std::string error;
    std::string logged;  // the start of a warning line; empty: nothing to look for
  };
  // With a plain body the declared length is known, so the log can say 100 of 5000 bytes. A
  // chunked body declares no length, so for that case only the start of the line is fixed.
  const std::vector<Case> cases = {
      {{{"status", 404}}, "Download HTTP 404 Not Found", ""},
      {{{"status", 500}}, "Download HTTP 500 Internal Server Error", ""},
      {{{"redirect", "{http}/dl/Parlivo-linux-x64"}}, no_download, "Download falhou: "},
      {{{"stall", 3}}, no_download, "Download falhou: nenhum dado recebido em 1 s"},
      {{{"stall_at", 10}, {"stall", 3}}, cut, "Gravar arquivo: nenhum dado recebido em 1 s"},
      {{{"cut", 100}}, cut, "Gravar arquivo: a transferência parou em 100 de 5000 bytes"},
      {{{"cut", 100}, {"chunked", true}}, cut, "Gravar arquivo: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.behaviour.dump());
    InstallWorld world;
    // The expected log lines end in "em 1 s" because of this value; change both together.
    world.settings.time_limit = std::chrono::seconds(1);  // the stalls outlast it
    // The size returns in the expected "100 de 5000 bytes". The content need not be a program,
    // since every case fails during the download.
    world.publish_installer("v0.4.0", std::string(5000, 'x'));
    world.host.set_rules({{"/dl/Parlivo-linux-x64", {{"always", c.behaviour}}}});
    // The pattern gives "level|text", which is why the lines are looked up with "warning|" in
    // front. The capture has to exist before the installation starts, or it would miss the lines.
    test::LogCapture log(log::updater(), "%l|%v");
    auto status = world.install();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), c.error);
    if (!c.logged.empty()) {
      EXPECT_FALSE(log.lines_starting("warning|" + c.logged).empty()) << testing::PrintToString(log.lines());
    }
    expect_nothing_done(world);
  }
}

// A program that passes its digest must still answer `--version` with the release's version
// where it will run; else the staged file goes and the program stays.
TEST(DownloadAndInstallUpdate, ANewProgramThatDoesNotRunIsRefused) {
  struct Case {
    std::string what;
    std::string content;
    std::string cause;
  };
  // In the ELF case the literal is split after "\x7f" because E is itself a hex digit and would be
  // read as part of the escape. Its 7 bytes are the start of an ELF header, and the zeros after
  // them describe nothing that can run. The plain text has no "#!" line, so the system refuses to
  // execute it.
  const std::vector<Case> cases = {
      {"it crashes", "#!/bin/sh\nkill -SEGV $$\n", "terminou pelo sinal 11 (Segmentation fault)"},
      {"it fails", "#!/bin/sh\nexit 3\n", "terminou com o código 3"},
      {"no program at all", std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(100, '\0'), "não pôde ser executado: "},
      {"plain text", "não é um programa\n", "não pôde ser executado: Exec format error"},
      {"another version", test::new_program("0.4.1"), "respondeu \"Parlivo 0.4.1\" a --version em vez de \"Parlivo 0.4.0\""},
      {"no answer", "#!/bin/sh\n", "respondeu \"\" a --version em vez de \"Parlivo 0.4.0\""},
      {"it hangs", "#!/bin/sh\nexec sleep 600\n", "não respondeu a --version em 1 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InstallWorld world;
    // Only the hanging script gets 1 s, which its expected cause repeats. The others get 300 s, so
    // that a slow machine cannot turn their cause into a timeout.
    world.settings.program_check_limit = std::chrono::seconds(c.what == "it hangs" ? 1 : 300);
    world.publish_installer("v0.4.0", c.content);
    test::LogCapture log(log::updater(), "%l|%v");
    auto status = world.install();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "O programa da v0.4.0 baixado não funciona neste computador; o Parlivo continua na v0.3.2.");
    const std::string logged = "warning|O programa da v0.4.0 baixado não funciona aqui: " + c.cause;
    EXPECT_FALSE(log.lines_starting(logged).empty()) << testing::PrintToString(log.lines());
    expect_nothing_done(world);
    // The new program is staged beside the target, where temp_entries() does not look. One entry
    // in that folder means that only the old program is left.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(world.target_file().parent_path()), {}), 1);
  }
}

TEST(DownloadAndInstallUpdate, AnInstallerAddressWithoutHttpsIsNotFetched) {
  InstallWorld world;
  const std::string content = NEW_PROGRAM;
  world.host.add_file("/dl/Parlivo-linux-x64", content);
  // substr(5) cuts "https" off the server's address and "http" takes its place, leaving host, port
  // and path as they were. The digest is the right one, so the scheme alone is wrong.
  world.publish({{"tag", "v0.4.0"},
                 {"assets",
                  {{{"name", "Parlivo-linux-x64"},
                    {"browser_download_url", "http" + world.host.url("/dl/Parlivo-linux-x64").substr(5)},
                    {"sha256", test::sha256_hex(content)}}}}});
  auto status = world.install();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "Não foi possível baixar a atualização. Confira a conexão e tente de novo.");
  EXPECT_EQ(world.installer_requests(), 0u);
  expect_nothing_done(world);
}

TEST(DownloadAndInstallUpdate, ASlowButSteadyDownloadIsReadToItsEnd) {
  InstallWorld world;
  // 4,000 bytes, 400 at a time every 0.3 s: 2.7 s in all against the 1 s limit. The digest is
  // that of other bytes, so the whole body is read and then refused.
  world.publish_installer("v0.4.0", std::string(4000, 'y'), test::sha256_hex("other"));
  // 4000 / 400 makes 10 chunks with 9 pauses of 0.3 s, hence 2.7 s. No single pause reaches the
  // limit, so the limit must apply to the time without data and not to the whole transfer.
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
  // Declared after `world`, so it overrides the TMPDIR set there and is destroyed first.
  // temp_entries() still reads the world's own folder, whatever TMPDIR says.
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

  // The same command now sees a newer release without assets. Its answer follows the new manifest,
  // so the result of the first call was not reused. A failure is a bare JSON string, a success an
  // object.
  world.publish({{"tag", "v0.4.0"}});
  answer = harness.invoke("install_update");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(json::parse(answer.json), "Não há instalador para esta plataforma na release.");
}

}  // namespace
}  // namespace parlivo::updater
