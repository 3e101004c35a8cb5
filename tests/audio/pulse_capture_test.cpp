// Recording through a real PulseAudio server: speech played into a null sink is recorded by
// the worker and handed over at 16 kHz; permissions; no source and no server at all.

#include "audio/audio_worker.h"
#include "audio/resampler.h"
#include "base/log.h"
#include "core/permissions.h"
#include "fake_shell.h"
#include "log_capture.h"
#include "presentation/page_notifier.h"
#include "pulse_server.h"
#include "test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <optional>
#include <sys/stat.h>
#include <thread>

namespace parlivo::audio {
namespace {

constexpr auto NO_DEVICE = "Nenhum microfone encontrado. Verifique o dispositivo de entrada padrão.";
constexpr auto NOT_OPENED = "Não consegui abrir o microfone. Verifique o dispositivo de entrada.";

// A worker on the system's sound service, ended and joined with the test.
class SystemWorker {
 public:
  SystemWorker() {
    auto [sender, receiver] = make_command_channel();
    commands = std::move(sender);
    thread_ = std::thread(audio_worker_loop, std::move(receiver), recording, system_capture_backend(), steady_clock());
  }
  ~SystemWorker() {
    commands = AudioCommandSender();
    thread_.join();
  }
  AudioCommandSender commands;
  std::shared_ptr<std::atomic<bool>> recording = std::make_shared<std::atomic<bool>>(false);

 private:
  std::thread thread_;
};

// First and one past the last sample louder than `threshold`.
std::pair<size_t, size_t> sound_span(const std::vector<float>& samples, float threshold = 0.02f) {
  size_t first = samples.size(), last = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    if (std::abs(samples[i]) > threshold) {
      first = std::min(first, i);
      last = i + 1;
    }
  }
  return {first, last};
}

double correlation(const std::vector<float>& a, size_t a_from, const std::vector<float>& b, size_t b_from, size_t length) {
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < length; ++i) {
    const double x = a[a_from + i], y = b[b_from + i];
    ab += x * y;
    aa += x * x;
    bb += y * y;
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

constexpr auto IDLE_PACE = "audio: stream ocioso, uma entrega a cada 100 ms";
constexpr auto RECORDING_PACE = "audio: stream no ritmo da gravação";

// The device's rate, and whether the recording starts on a warm stream that idled at its slow
// pace after an earlier recording.
class PulseCapture : public testing::TestWithParam<std::tuple<uint32_t, bool>> {};

TEST_P(PulseCapture, RecordsThePlayedSpeechAtSixteenKilohertz) {
  const auto [rate, after_idle] = GetParam();
  test::PulseServer pulse({.rate = rate});
  test::TempDir dir;
  const auto wav = dir / "speech.wav";
  test::make_speech_wav(wav, "Parlivo grava a voz do microfone e entrega o texto.");
  const std::vector<float> reference = test::read_sound_f32(wav, TARGET_SAMPLE_RATE);

  test::LogCapture log(log::audio());
  SystemWorker worker;
  auto shell = std::make_shared<test::FakeShell>();
  set_app_handle(worker.commands, std::make_shared<PageNotifier>(shell));
  if (after_idle) {
    ASSERT_TRUE(start_capture(worker.commands));
    ASSERT_TRUE(stop_capture(worker.commands));
    ASSERT_TRUE(test::wait_until([&] { return log.contains(IDLE_PACE); }));
    EXPECT_FALSE(log.contains(RECORDING_PACE));  // a stream opened by a recording starts at its pace
  }
  ASSERT_TRUE(start_capture(worker.commands));
  if (after_idle) {
    ASSERT_TRUE(test::wait_until([&] { return log.contains(RECORDING_PACE); }));
  }
  EXPECT_TRUE(worker.recording->load());
  pulse.play(wav);
  const auto [ref_first, ref_last] = sound_span(reference);
  // Played is not yet recorded: wait until the recording holds the sound and 100 ms after it.
  const bool heard = test::wait_until([&] {
    const auto so_far = snapshot_capture(worker.commands);
    if (!so_far) return false;
    const auto [first, last] = sound_span(*so_far);
    return first < last && so_far->size() >= first + (ref_last - ref_first) + 1600;
  });
  auto recorded = stop_capture(worker.commands);
  ASSERT_TRUE(recorded) << recorded.error();
  ASSERT_TRUE(heard) << "recorded " << recorded->size() << " samples";

  const auto [rec_first, rec_last] = sound_span(*recorded);
  ASSERT_LT(rec_first, rec_last) << "nothing was recorded";
  const auto ref_length = static_cast<int64_t>(ref_last - ref_first);
  const auto rec_length = static_cast<int64_t>(rec_last - rec_first);
  EXPECT_LE(std::abs(ref_length - rec_length), 160)  // one 10 ms period
      << ref_length << " against " << rec_length << ", sound from " << rec_first << " to " << rec_last << " of " << recorded->size();

  double best = 0;
  for (int64_t lag = -40; lag <= 40; ++lag) {
    const int64_t from = static_cast<int64_t>(rec_first) + lag;
    if (from < 0 || from + ref_length > static_cast<int64_t>(recorded->size())) continue;
    best = std::max(best, correlation(reference, ref_first, *recorded, static_cast<size_t>(from), static_cast<size_t>(ref_length)));
  }
  EXPECT_GT(best, 0.9);

  const auto levels = shell->events();
  EXPECT_FALSE(levels.empty());
  EXPECT_TRUE(std::ranges::any_of(levels, [](const auto& e) { return e.payload != "[0.08,0.08,0.08,0.08,0.08,0.08,0.08]"; }));
}

INSTANTIATE_TEST_SUITE_P(Rates, PulseCapture, testing::Combine(testing::Values(48000u, 44100u), testing::Bool()));

TEST(PulsePermissions, MicrophoneGrantedWhileASourceIsThere) {
  test::PulseServer pulse;
  EXPECT_EQ(platform_permissions(), (std::vector<PermissionStatus>{{"microphone", PermissionState::Granted, true}}));
  EXPECT_EQ(microphone_permission_state(), PermissionState::Granted);

  // A request opens a second stream of its own; a recording going on is not touched.
  SystemWorker worker;
  ASSERT_TRUE(start_capture(worker.commands));
  EXPECT_EQ(request_platform_permission("microphone"), (PermissionStatus{"microphone", PermissionState::Granted, true}));
  EXPECT_TRUE(worker.recording->load());
  EXPECT_TRUE(test::wait_until([&] { return snapshot_capture(worker.commands).value_or(std::vector<float>{}).size() > 1600; }));
  auto recorded = stop_capture(worker.commands);
  ASSERT_TRUE(recorded);
  EXPECT_GT(recorded->size(), 1600u);
}

// Clients of the current server that named themselves as we do.
size_t parlivo_clients() {
  test::Child list({"pactl", "list", "clients"});
  if (list.wait() != 0) return 0;
  const std::string text = list.stdout_text();
  constexpr std::string_view OURS = "application.name = \"Parlivo\"";
  size_t count = 0;
  for (size_t at = text.find(OURS); at != std::string::npos; at = text.find(OURS, at + 1)) ++count;
  return count;
}

TEST(PulsePermissions, RepeatedChecksShareOneSessionAndFollowTheServer) {
  test::PulseServer pulse;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(microphone_permission_state(), PermissionState::Granted);
  EXPECT_EQ(parlivo_clients(), 1u);

  pulse.kill();
  EXPECT_EQ(microphone_permission_state(), PermissionState::Denied) << "the server is gone";
  pulse.start();
  EXPECT_EQ(microphone_permission_state(), PermissionState::Granted) << "the server is back";
  EXPECT_EQ(microphone_permission_state(), PermissionState::Granted) << "the server is back";
  EXPECT_EQ(parlivo_clients(), 1u);

  pulse.kill();
  test::PulseServer without_sources({.with_sink = false});
  EXPECT_EQ(microphone_permission_state(), PermissionState::Denied) << "another server, without sources";
  EXPECT_EQ(parlivo_clients(), 1u);
}

TEST(PulsePermissions, OtherIdsAreNotRequired) {
  EXPECT_EQ(request_platform_permission("accessibility"), (PermissionStatus{"accessibility", PermissionState::NotRequired, false}));
  EXPECT_EQ(open_privacy_settings("Microphone").error(), "Permissão desconhecida.");
  EXPECT_EQ(open_privacy_settings("accessibility").error(), "Permissão desconhecida.");
}

TEST(PulsePermissions, SoundSettingsAreStartedWithoutShell) {
  test::TempDir bin;
  const auto args = bin / "args";
  test::write_file(bin / "gnome-control-center", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + args.string() + "'\n");
  chmod((bin / "gnome-control-center").c_str(), 0755);
  {
    test::ScopedEnv path("PATH", bin.path().string());
    ASSERT_TRUE(open_privacy_settings("microphone"));
  }
  ASSERT_TRUE(test::wait_until([&] { return test::read_file(args) == "sound\n"; })) << test::read_file(args);

  test::TempDir empty;
  test::ScopedEnv path("PATH", empty.path().string());
  const auto failed = open_privacy_settings("microphone");
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error(), testing::StartsWith("Não foi possível abrir as configurações: "));
  EXPECT_GT(failed.error().size(), std::string("Não foi possível abrir as configurações: ").size());
}

TEST(NoInputDevice, ServerWithoutSources) {
  test::PulseServer pulse({.with_sink = false});
  EXPECT_EQ(platform_permissions(), (std::vector<PermissionStatus>{{"microphone", PermissionState::Denied, true}}));
  EXPECT_EQ(request_platform_permission("microphone").state, PermissionState::Denied);
  SystemWorker worker;
  send_warm_up(worker.commands);
  EXPECT_EQ(start_capture(worker.commands).error(), NO_DEVICE);
  EXPECT_FALSE(worker.recording->load());
  auto recorded = stop_capture(worker.commands);
  ASSERT_TRUE(recorded);
  EXPECT_TRUE(recorded->empty());
}

TEST(NoInputDevice, NoSoundServerAtAll) {
  test::TempDir dir;
  test::ScopedEnv server("PULSE_SERVER", "unix:" + (dir / "nobody").string());
  EXPECT_EQ(microphone_permission_state(), PermissionState::Denied);
  SystemWorker worker;
  const auto started = start_capture(worker.commands);
  ASSERT_FALSE(started);
  EXPECT_THAT(started.error(), testing::AnyOf(NO_DEVICE, NOT_OPENED));
}

TEST(WarmStream, ServerGoneMeansANewOpeningNextTime) {
  auto pulse = std::make_unique<test::PulseServer>();
  SystemWorker worker;
  ASSERT_TRUE(start_capture(worker.commands));
  ASSERT_TRUE(stop_capture(worker.commands));
  pulse->kill();
  pulse.reset();
  // The warm stream lost its server: once the loss reaches it, it is not reused for a
  // recording that would stay silent.
  std::expected<void, std::string> started;
  ASSERT_TRUE(test::wait_until([&] {
    started = start_capture(worker.commands);
    if (started) (void)stop_capture(worker.commands);
    return !started;
  }));
  EXPECT_THAT(started.error(), testing::AnyOf(NO_DEVICE, NOT_OPENED));
}

// A recording on a warm stream that idled, which takes what the server sends only now and then:
// the recording holds every sample from its start on, and the level events come at their pace.
TEST(WarmStream, ARecordingAfterIdleHoldsItsFirstAudioAndLevelsEveryFiftyMilliseconds) {
  using namespace std::chrono_literals;
  test::PulseServer pulse;
  test::LogCapture log(log::audio());
  SystemWorker worker;
  auto shell = std::make_shared<test::FakeShell>();
  set_app_handle(worker.commands, std::make_shared<PageNotifier>(shell));
  ASSERT_TRUE(start_capture(worker.commands));
  ASSERT_TRUE(stop_capture(worker.commands));
  ASSERT_TRUE(test::wait_until([&] { return log.contains(IDLE_PACE); }));

  ASSERT_TRUE(start_capture(worker.commands));
  const auto started = std::chrono::steady_clock::now();
  // Between its first and its third second, at some moment the recording holds all the time since
  // its start but what the source has not yet posted; a lost start stays missing throughout.
  std::chrono::duration<double> shortfall = 1h;
  ASSERT_TRUE(test::wait_until([&] {
    const auto elapsed = std::chrono::steady_clock::now() - started;
    if (elapsed < 1s) return false;
    if (const auto so_far = snapshot_capture(worker.commands)) {
      const std::chrono::duration<double> recorded(static_cast<double>(so_far->size()) / TARGET_SAMPLE_RATE);
      shortfall = std::min<std::chrono::duration<double>>(shortfall, elapsed - recorded);
    }
    return elapsed >= 3s;
  }));
  ASSERT_TRUE(stop_capture(worker.commands));
  EXPECT_LT(shortfall, 50ms) << "the recording lacks " << shortfall.count() * 1000 << " ms at its best";

  std::vector<std::chrono::steady_clock::duration> gaps;
  std::optional<std::chrono::steady_clock::time_point> last;
  for (const auto& event : shell->events()) {
    if (event.name != "waveform-data" || event.at < started) continue;
    if (last) gaps.push_back(event.at - *last);
    last = event.at;
  }
  ASSERT_GE(gaps.size(), 10u);
  std::ranges::nth_element(gaps, gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2));
  EXPECT_LT(gaps[gaps.size() / 2], 80ms) << "the median gap between level events";
}

// The sound server goes away during a recording, as after a crash (KILL) or a shut-down (TERM).
class ServerLost : public testing::TestWithParam<int> {};

TEST_P(ServerLost, TheRecordingIsCutAtOnceAndTheNextOneWorksWhenItIsBack) {
  test::LogCapture log(log::audio(), "%l|%v");
  test::PulseServer pulse;
  test::TempDir dir;
  const auto wav = dir / "speech.wav";
  test::make_speech_wav(wav, "isto chega depois da volta do servidor de som");
  SystemWorker worker;
  std::atomic<int> cuts{0};
  ASSERT_TRUE(start_capture(worker.commands, {}, [&] { ++cuts; }));
  ASSERT_TRUE(test::wait_until([&] { return snapshot_capture(worker.commands).value_or(std::vector<float>{}).size() > 8000; }));

  pulse.kill(GetParam());
  ASSERT_TRUE(test::wait_until([&] { return cuts.load() > 0; })) << "the failure was not reported during the recording";
  // The device is still there; the server is what went.
  EXPECT_TRUE(log.contains("error|Erro de áudio: A backend-specific error has occurred: Connection terminated"));
  const size_t before_failure = snapshot_capture(worker.commands).value_or(std::vector<float>{}).size();

  // Back while the recording is still open: what is said now does not join the cut recording.
  pulse.start();
  pulse.play(wav);
  auto cut = stop_recording(worker.commands);
  ASSERT_TRUE(cut) << cut.error();
  EXPECT_TRUE(cut->cut_short);
  EXPECT_GT(cut->samples.size(), 8000u);
  EXPECT_EQ(cut->samples.size(), before_failure);
  EXPECT_EQ(cuts.load(), 1);

  ASSERT_TRUE(start_capture(worker.commands, {}, [&] { ++cuts; }));
  pulse.play(wav);
  auto next = stop_recording(worker.commands);
  ASSERT_TRUE(next) << next.error();
  EXPECT_FALSE(next->cut_short);
  const auto [first, last] = sound_span(next->samples);
  EXPECT_LT(first, last) << "the speech after the return was not recorded";
  EXPECT_EQ(cuts.load(), 1);
}

// The microphone itself goes (its sink unloaded) while the server stays: the lost device.
TEST(SourceLost, TheRecordingIsCutAsALostDevice) {
  test::LogCapture log(log::audio(), "%l|%v");
  test::PulseServer pulse;
  SystemWorker worker;
  std::atomic<int> cuts{0};
  ASSERT_TRUE(start_capture(worker.commands, {}, [&] { ++cuts; }));
  ASSERT_EQ(test::run_command({"pactl", "unload-module", "module-null-sink"}), 0);
  ASSERT_TRUE(test::wait_until([&] { return cuts.load() > 0; })) << "the loss was not reported during the recording";
  EXPECT_TRUE(log.contains("error|Erro de áudio: the device associated with the stream is no longer available"));
  EXPECT_THAT(log.lines(), testing::Not(testing::Contains(testing::HasSubstr("backend-specific"))));
  auto cut = stop_recording(worker.commands);
  ASSERT_TRUE(cut) << cut.error();
  EXPECT_TRUE(cut->cut_short);
}

INSTANTIATE_TEST_SUITE_P(Signals, ServerLost, testing::Values(SIGKILL, SIGTERM),
                         [](const testing::TestParamInfo<int>& param_info) { return param_info.param == SIGKILL ? "Kill" : "Term"; });

}  // namespace
}  // namespace parlivo::audio
