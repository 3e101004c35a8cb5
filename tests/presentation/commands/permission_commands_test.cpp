// The permission commands through the dispatcher, on a real PulseAudio server or none, with the
// desktop's sound settings replaced by programs the test puts on PATH.

#include "bridge_fixtures.h"
#include "core/readiness.h"
#include "pulse_server.h"

#include <gtest/gtest.h>

namespace parlivo {
namespace {

using json = nlohmann::ordered_json;
using test::CommandHarness;

// Only the exact id "microphone" is answered from the sound server. "Microphone" differs by one
// capital letter and is treated like the empty id: not required, with the id given back as it was
// sent.
TEST(RequestPermission, MicrophoneOnARealServerAndTheOtherIds) {
  test::PulseServer microphone;
  CommandHarness world;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"microphone", R"({"id":"microphone","state":"granted","required":true})"},
      {"Microphone", R"({"id":"Microphone","state":"not_required","required":false})"},
      {"accessibility", R"({"id":"accessibility","state":"not_required","required":false})"},
      {"input_monitoring", R"({"id":"input_monitoring","state":"not_required","required":false})"},
      {"", R"({"id":"","state":"not_required","required":false})"},
  };
  for (const auto& [id, expected] : cases) {
    const auto answer = world.invoke("request_permission", json{{"id", id}});
    ASSERT_TRUE(answer.ok) << id << " " << answer.json;
    EXPECT_EQ(answer.json, expected);
    EXPECT_TRUE(world.answered_on_main_thread);
  }
  // Each success restarts a stopped listener and refreshes the tray on the main thread.
  EXPECT_GE(world.state->listener_generation.load(), 1u);  // listeners were started
  // The status is stored as a byte, so the enum value is cast before it is compared.
  EXPECT_EQ(world.state->tray_status.load(), static_cast<uint8_t>(TrayStatus::SetupIncomplete));
}

TEST(RequestPermission, NoCaptureDeviceIsDenied) {
  // A server is running here but was started without its sink, and the microphone is denied just
  // as it is with no server at all.
  test::PulseServer without_source({.with_sink = false});
  CommandHarness world;
  EXPECT_EQ(world.invoke("request_permission", json{{"id", "microphone"}}).json,
            R"({"id":"microphone","state":"denied","required":true})");
  // A number in place of the text is stopped while the arguments are read, so the answer is an
  // error naming the argument and the command, not a permission state.
  EXPECT_EQ(test::error_of(world.invoke("request_permission", json{{"id", 1}})),
            "invalid args `id` for command `request_permission`: campo \"id\" deve ser um texto");
}

TEST(CheckSetupPermissions, OneMicrophoneEntry) {
  {
    // The inner block ends this server and this harness before the no-sound half starts, so that
    // half begins with fresh state.
    test::PulseServer microphone;
    CommandHarness world;
    EXPECT_EQ(world.invoke("check_setup_permissions").json, R"([{"id":"microphone","state":"granted","required":true}])");
    // The tray and the listener are left alone.
    EXPECT_EQ(world.state->listener_generation.load(), 0u);  // no listener started
    EXPECT_EQ(world.state->tray_status.load(), 0);
  }
  test::NoSoundServer no_sound;
  CommandHarness world;
  EXPECT_EQ(world.invoke("check_setup_permissions").json, R"([{"id":"microphone","state":"denied","required":true}])");
}

TEST(OpenPermissionSettings, StartsTheDesktopsSoundSettings) {
  test::FakeProgram settings("gnome-control-center");
  CommandHarness world;
  EXPECT_EQ(world.invoke("open_permission_settings", json{{"id", "microphone"}}).json, "null");
  // The recorded call holds only the argument, which names the panel to open.
  EXPECT_EQ(settings.calls(), std::vector<std::string>{"sound"});
}

TEST(OpenPermissionSettings, FallsBackToTheVolumeControl) {
  test::FakeProgram volume("pavucontrol", true);
  CommandHarness world;
  EXPECT_EQ(world.invoke("open_permission_settings", json{{"id", "microphone"}}).json, "null");
  EXPECT_EQ(volume.calls().size(), 1u);
}

TEST(OpenPermissionSettings, UnknownIdsAndNoProgram) {
  test::FakeProgram settings("gnome-control-center");
  CommandHarness world;
  // The fake settings program can be found during this loop, so an id that got through would leave
  // a record. Ids are compared whole and by case: "Microphone", which request_permission answers
  // as not required, is an error here.
  for (const std::string id : {"input_monitoring", "accessibility", "Microphone", "microphone; rm -rf /"})
    EXPECT_EQ(test::error_of(world.invoke("open_permission_settings", json{{"id", id}})), "Permissão desconhecida.") << id;
  // Made after the loop, because from here on no program can be found and even the valid id has to
  // fail.
  test::EmptyPath nothing;
  const std::string error = test::error_of(world.invoke("open_permission_settings", json{{"id", "microphone"}}));
  EXPECT_TRUE(error.starts_with("Não foi possível abrir as configurações: ")) << error;
  // The error must be longer than its fixed beginning, so a reason follows it; the reason's
  // wording is left open.
  EXPECT_GT(error.size(), std::string("Não foi possível abrir as configurações: ").size());
  // Covers both halves of the test: neither the refused ids nor the failed start ran the program.
  EXPECT_FALSE(std::filesystem::exists(settings.record()));
}

}  // namespace
}  // namespace parlivo
