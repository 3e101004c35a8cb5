// One command of each group, invoked from a real page in a WebKitGTK window under Xvfb: the
// answers and error texts reach the page as the dispatcher wrote them.

#include "core/config.h"
#include "core/setup_status.h"
#include "engine/catalog.h"
#include "model_fixtures.h"
#include "shell_world.h"

#include <gtest/gtest.h>

namespace parlivo::test {
namespace {

using json = nlohmann::ordered_json;

// The answer as the page received it, written back with JSON.stringify.
commands::CommandAnswer from_page(ShellWorld& world, const std::string& command, const std::string& args = "{}") {
  const auto answer = world.run_js(
      "overlay", "try { return JSON.stringify(await window.parlivo.invoke('" + command + "', " + args +
                     ")); } catch (error) { throw new Error('rejected:' + JSON.stringify(error)); }");
  if (answer.ok) return {true, json::parse(answer.json).get<std::string>()};
  return answer;
}

TEST(PageCommands, EachGroupAnswersTheRealPage) {
  ScopedEnv tier("PARLIVO_TEST_DEVICE_TIER", "capable");
  TempDir no_sound;
  ScopedEnv server("PULSE_SERVER", "unix:" + (no_sound / "nobody").string());
  ShellWorld world;
  ASSERT_TRUE(world.wait_page_ready("overlay"));
  write_whisper_file(world.folders.models() / "ggml-small.bin");

  // Setup status, byte for byte as built here.
  const auto status = from_page(world, "get_setup_status");
  ASSERT_TRUE(status.ok) << status.json;
  const json parsed = json::parse(status.json);
  EXPECT_EQ(parsed["platform"], "linux");
  EXPECT_EQ(parsed["active_model_filename"], "ggml-small.bin");
  EXPECT_EQ(status.json, setup_status_json(build_setup_status(*world.state)).dump());

  // Onboarding: the wizard's choices reach the settings and the file.
  const auto saved = from_page(world, "save_setup_progress", "{language: 'en', secondaryLanguage: null, shortcut: 'F8', mode: 'toggle'}");
  ASSERT_TRUE(saved.ok) << saved.json;
  EXPECT_EQ(world.state->config->get().shortcut, "F8");
  EXPECT_EQ(read_file(world.folders.data() / "config.json"), format_app_config(world.state->config->get()));

  // Permissions.
  EXPECT_EQ(from_page(world, "check_setup_permissions").json, R"([{"id":"microphone","state":"denied","required":true}])");
  const auto unknown = world.invoke("overlay", "open_permission_settings", R"({"id":"accessibility"})");
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.json, "\"Permissão desconhecida.\"");

  // Capture test: no recording in progress.
  EXPECT_EQ(from_page(world, "finish_capture_test").json, R"({"transcript":"","heard":false,"sample_count":0,"error":null})");

  // Model files: a name that leaves the folder is refused, a real one deleted.
  const auto refused = world.invoke("overlay", "delete_model_file", R"({"filename":"../config.json"})");
  EXPECT_EQ(refused.json, "\"Nome de modelo inválido.\"");
  EXPECT_TRUE(std::filesystem::exists(world.folders.data() / "config.json"));
  EXPECT_EQ(from_page(world, "delete_model_file", "{filename: 'ggml-small.bin'}").json, "null");
  EXPECT_FALSE(std::filesystem::exists(world.folders.models() / "ggml-small.bin"));

  // Window and test commands.
  EXPECT_EQ(from_page(world, "get_app_version").json, "\"0.3.2\"");
  EXPECT_EQ(from_page(world, "set_hotkey_observe", "{on: true}").json, "null");
  EXPECT_TRUE(world.state->hotkey_observe->load());
}

}  // namespace
}  // namespace parlivo::test

namespace parlivo::test {
namespace {

TEST(PageCommands, PasteProbePutsTheSentenceOnTheClipboard) {
  ShellWorld world;
  ASSERT_TRUE(world.wait_page_ready("overlay"));
  const auto answer = world.invoke("overlay", "paste_probe");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, "\"A frase de teste foi copiada e o atalho de colar foi enviado.\"");
  // The selection is served by this process's main loop while xclip reads it.
  Child reader({"xclip", "-o", "-selection", "clipboard"});
  ASSERT_TRUE(world.pump_until([&] { return !reader.running(); }));
  EXPECT_EQ(reader.stdout_text(), "Teste de colar do Parlivo.");
}

}  // namespace
}  // namespace parlivo::test
