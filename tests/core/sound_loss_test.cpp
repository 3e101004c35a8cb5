// The dictation road on the fake shell over the real audio worker and a real sound server that
// goes away: killed (as in a crash) or terminated (as in a shut-down), during a recording or
// between dictations, and started again.
#include "audio/audio_worker.h"
#include "audio/input_library.h"
#include "core/dictation.h"
#include "core/permissions.h"
#include "core/transcription.h"
#include "dictation_world.h"
#include "pulse_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

namespace parlivo {
namespace {

using testing::ElementsAre;

constexpr auto SERVER_GONE = "O serviço de som do sistema não está respondendo. Aguarde um instante e tente de novo.";

// The desk's stand-ins, but the microphone's state and the sound server's answer are real.
struct SoundWorld {
  SoundWorld() {
    test::write_whisper_file(folders.models() / "ggml-base.bin");
    shell->add_window("overlay");
    const AppConfig config = test::ready_config();
    state = make_app_state(config, make_speech_engine(config, folders.models()), audio);
    test::wire_recording_presenter(state, desk);
    auto services = std::make_shared<DictationServices>(*test::stand_in_services(desk));
    services->permissions = platform_permissions;
    services->sound_server_answers = audio::sound_server_answers;
    services->input_device_listed = audio::input_device_listed;
    state->services = std::move(services);
  }
  ~SoundWorld() {
    desk->listener_gate->open();
    shell->end();
  }

  std::vector<std::string> capsule_texts() const {
    std::vector<std::string> found;
    for (const auto& payload : shell->payloads("overlay-state")) {
      const auto capsule = nlohmann::json::parse(payload);
      found.push_back(capsule["state"].get<std::string>() + ": " + capsule["text"].get<std::string>() +
                      (capsule.contains("note") ? " [" + capsule["note"].get<std::string>() + "]" : ""));
    }
    return found;
  }
  bool shows(const std::string& text) const { return std::ranges::count(capsule_texts(), text) > 0; }
  size_t recorded_so_far() const {
    return audio::snapshot_capture(state->audio_commands).value_or(std::vector<float>{}).size();
  }

  test::PulseServer pulse;
  test::UserFolders folders;
  std::shared_ptr<test::Desk> desk = std::make_shared<test::Desk>();
  audio::AudioService audio = audio::spawn_audio_service();
  std::shared_ptr<test::FakeShell> shell = std::make_shared<test::FakeShell>();
  std::shared_ptr<AppState> state;
};

class SoundServerLost : public testing::TestWithParam<int> {};

TEST_P(SoundServerLost, DuringARecordingTheCapsuleSaysSoAndTheTextIsMarkedCut) {
  SoundWorld world;
  test::TempDir dir;
  const auto wav = dir / "speech.wav";
  test::make_speech_wav(wav, "isto foi dito depois da volta do servidor de som");

  start_dictation(world.shell, world.state);
  ASSERT_TRUE(world.state->recording->load()) << testing::PrintToString(world.capsule_texts());
  ASSERT_TRUE(test::wait_until([&] { return world.recorded_so_far() > 8000; }));
  world.pulse.kill(GetParam());
  const std::string stopped = "idle: " + std::string(MICROPHONE_STOPPED);
  ASSERT_TRUE(world.shell->run_posted_until([&] { return world.shows(stopped); }, test::kPatience))
      << testing::PrintToString(world.capsule_texts());
  const size_t before_failure = world.recorded_so_far();

  // The server is back while the key is still held: what is said now is not part of this text.
  world.pulse.start();
  world.pulse.play(wav);
  stop_dictation(world.shell, world.state);
  const std::string cut = "success: olá mundo [" + std::string(RECORDING_CUT) + "]";
  ASSERT_TRUE(world.shell->run_posted_until([&] { return world.shows(cut); }, test::kPatience))
      << testing::PrintToString(world.capsule_texts());
  EXPECT_THAT(world.capsule_texts(), ElementsAre("recording: Ouvindo sua voz...", stopped, "transcribing: Transcrevendo...", cut));
  EXPECT_THAT(world.desk->read(&test::Desk::final_sizes), ElementsAre(before_failure));
  EXPECT_THAT(world.desk->read(&test::Desk::deliveries), ElementsAre("paste olá mundo"));

  // The next dictation records again, and whole.
  start_dictation(world.shell, world.state);
  ASSERT_TRUE(world.state->recording->load()) << testing::PrintToString(world.capsule_texts());
  world.pulse.play(wav);
  stop_dictation(world.shell, world.state);
  ASSERT_TRUE(world.shell->run_posted_until([&] { return world.capsule_texts().size() == 7; }, test::kPatience))
      << testing::PrintToString(world.capsule_texts());
  EXPECT_EQ(world.capsule_texts().back(), "success: olá mundo");
  const auto sizes = world.desk->read(&test::Desk::final_sizes);
  ASSERT_EQ(sizes.size(), 2u);
  EXPECT_GT(sizes[1], 16000u);  // the speech, about three seconds of it
}

// With the server gone a dictation is refused for that reason: nothing was denied, so no settings
// page opens; once it is back the first dictation records.
TEST_P(SoundServerLost, BetweenDictationsItIsToldApartFromADeniedMicrophone) {
  SoundWorld world;
  world.pulse.kill(GetParam());
  start_dictation(world.shell, world.state);
  EXPECT_THAT(world.capsule_texts(), ElementsAre("idle: " + std::string(SERVER_GONE)));
  EXPECT_THAT(world.desk->read(&test::Desk::tooltips), ElementsAre(SERVER_GONE));
  EXPECT_EQ(world.desk->read(&test::Desk::privacy_opened), 0);
  EXPECT_FALSE(world.state->recording->load());

  world.pulse.start();
  start_dictation(world.shell, world.state);
  EXPECT_TRUE(world.state->recording->load()) << testing::PrintToString(world.capsule_texts());
  EXPECT_EQ(world.capsule_texts().back(), "recording: Ouvindo sua voz...");
  stop_dictation(world.shell, world.state);
  ASSERT_TRUE(world.shell->run_posted_until([&] { return world.capsule_texts().size() == 4; }, test::kPatience));
}

// The only microphone unplugged while the program runs (its sink unloaded): nothing was denied,
// so the start names the missing device and opens no settings; plugged in again, it records.
TEST(InputDeviceLost, IsToldApartFromADeniedMicrophone) {
  SoundWorld world;
  world.pulse.remove_sink();
  start_dictation(world.shell, world.state);
  EXPECT_THAT(world.capsule_texts(), ElementsAre("idle: Nenhum microfone foi encontrado. Conecte um microfone e tente de novo."));
  EXPECT_EQ(world.desk->read(&test::Desk::privacy_opened), 0);
  EXPECT_FALSE(world.state->mic_settings_opened.load());
  EXPECT_FALSE(world.state->recording->load());
  EXPECT_EQ(world.state->tray_status.load(), static_cast<uint8_t>(TrayStatus::NoInputDevice));

  world.pulse.add_sink();
  start_dictation(world.shell, world.state);
  EXPECT_TRUE(world.state->recording->load()) << testing::PrintToString(world.capsule_texts());
  stop_dictation(world.shell, world.state);
  ASSERT_TRUE(world.shell->run_posted_until([&] { return world.capsule_texts().size() == 4; }, test::kPatience));
}

INSTANTIATE_TEST_SUITE_P(Signals, SoundServerLost, testing::Values(SIGKILL, SIGTERM),
                         [](const testing::TestParamInfo<int>& param_info) { return param_info.param == SIGKILL ? "Kill" : "Term"; });

}  // namespace
}  // namespace parlivo
