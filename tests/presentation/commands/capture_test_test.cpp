// The onboarding capture test through the dispatcher: speech played into a real PulseAudio virtual
// microphone comes back through the real final pass (a designed Parakeet package), silence is
// reported as such, refusals carry their texts, and a dictation's recording is never taken.

#include "audio/audio_worker.h"
#include "base/log.h"
#include "bridge_fixtures.h"
#include "fake_tray_icon.h"
#include "log_capture.h"
#include "presentation/commands/capture_test.h"
#include "presentation/tray/tray.h"
#include "pulse_server.h"

#include <gtest/gtest.h>

namespace parlivo {
namespace {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using test::CommandHarness;

// The world of one capture test: a sound server, the real audio worker and a models folder.
struct CaptureTestRun {
  // The harness state is pointed at the real worker after both exist. The commands then record
  // through that worker, and the `recording` flag the tests read is the same one the commands see.
  explicit CaptureTestRun(AppConfig config = {}) : world(config) {
    world.state->audio_commands = audio.audio_commands;
    world.state->recording = audio.recording;
  }
  // Picks out the capsule's payloads in the order they were emitted, so tests can compare the full
  // history or just the last one without other events getting in the way.
  std::vector<std::string> capsule_events() const {
    std::vector<std::string> payloads;
    for (const auto& event : world.shell->events())
      if (event.name == "overlay-state") payloads.push_back(event.payload);
    return payloads;
  }

  // Members are built in this order and destroyed in reverse. The sound server is therefore there
  // before the audio worker starts and outlasts it; moving it below `audio` would break both.
  test::PulseServer pulse;
  // Stands in for the system's settings program and records its calls, so a test can tell whether
  // a refusal opened a page.
  test::FakeProgram settings{"gnome-control-center"};
  audio::AudioService audio = audio::spawn_audio_service();
  // Comes last, so it is destroyed first, while the worker its state points at still exists.
  CommandHarness world;
};

// Follows one whole run: start shows the listening capsule, finish returns the transcript and
// stops the recording, and the capsule shows the text until its timer hides it.
TEST(CaptureTest, PlayedSpeechComesBackThroughTheFinalPass) {
  CaptureTestRun run;
  // Without an installed model the start is refused, as the refusal tests below show, so nothing
  // would be recorded.
  ASSERT_TRUE(test::install_designed_package(run.world.folders.models()));
  test::TempDir scratch;
  const auto wav = scratch / "speech.wav";
  test::make_speech_wav(wav, "casa de vinte e cinco");

  // The JSON text null is the success answer of a command that returns no value.
  ASSERT_EQ(run.world.invoke("start_capture_test").json, "null");
  EXPECT_TRUE(run.audio.recording->load());
  EXPECT_EQ(run.capsule_events(), std::vector<std::string>{R"({"state":"recording","text":"Ouvindo sua voz...","placeholder":true})"});
  EXPECT_TRUE(run.world.shell->window_visible("overlay"));
  run.pulse.play(wav);

  const json result = test::value_of(run.world.invoke("finish_capture_test"));
  EXPECT_EQ(result["transcript"], test::DESIGNED_PACKAGE_TEXT);
  EXPECT_EQ(result["heard"], true);
  // At 16000 samples a second this means more than one second of sound was captured.
  EXPECT_GT(result["sample_count"].get<uint64_t>(), 16000u);
  EXPECT_EQ(result["error"], nullptr);
  // Comparing the dumped text also fixes the field names and their order, which a field by field
  // check would miss. The sample count differs from run to run, so the expected text takes it from
  // the result.
  EXPECT_EQ(result.dump(), commands::capture_test_result_json({.transcript = std::string(test::DESIGNED_PACKAGE_TEXT),
                                                               .heard = true,
                                                               .sample_count = result["sample_count"].get<uint64_t>(),
                                                               .error = {}})
                               .dump());
  EXPECT_FALSE(run.audio.recording->load());
  // A capture test must not count as a dictation, so the dictation number stays where it was.
  EXPECT_EQ(*run.world.state->dictation_seq, 0u);

  // The closing capsule is checked after the shell has run its posted work. The spoken "vinte e
  // cinco" arrives in it as the digits 25.
  run.world.shell->run_posted();
  EXPECT_EQ(run.capsule_events().back(), R"({"state":"idle","text":"casa de 25"})");
  // Steps to one millisecond before the end and then over it, so the capsule's 3200 ms are pinned
  // from both sides.
  run.world.shell->advance(3199ms);
  EXPECT_TRUE(run.world.shell->window_visible("overlay"));
  run.world.shell->advance(1ms);
  EXPECT_FALSE(run.world.shell->window_visible("overlay"));
  EXPECT_EQ(run.capsule_events().back(), R"({"state":"idle","text":""})");
}

// With a model installed and enough samples recorded, only the sound level can make this recording
// count as unheard.
TEST(CaptureTest, SilenceIsNothingHeard) {
  CaptureTestRun run;
  ASSERT_TRUE(test::install_designed_package(run.world.folders.models()));
  ASSERT_EQ(run.world.invoke("start_capture_test").json, "null");
  // A tenth of a second of the silent microphone, however long the machine takes to record it.
  ASSERT_TRUE(test::wait_until([&] {
    // A failed snapshot counts as empty, so the wait goes on. 1600 samples is the least length
    // `capture_heard` accepts, which rules out a short recording as the reason for `heard` being
    // false.
    return audio::snapshot_capture(run.audio.audio_commands).value_or(std::vector<float>{}).size() >= 1600;
  }));
  const auto answer = run.world.invoke("finish_capture_test");
  const json result = test::value_of(answer);
  EXPECT_EQ(result["transcript"], "");
  EXPECT_EQ(result["heard"], false);
  EXPECT_GE(result["sample_count"].get<uint64_t>(), 1600u);
  EXPECT_EQ(result["error"], nullptr);
  // Checks the text only up to the sample count, as the number itself varies.
  EXPECT_TRUE(answer.json.starts_with(R"({"transcript":"","heard":false,"sample_count":)")) << answer.json;
  run.world.shell->run_posted();
  EXPECT_EQ(run.capsule_events().back(), R"({"state":"idle","text":"O microfone não captou som."})");
}

// Sound was captured but could not be transcribed. The command still answers with a result, not a
// refusal: `heard` is true, `transcript` is empty and `error` carries the text, which the capsule
// shows too.
TEST(CaptureTest, TranscriptionErrorIsTheResultsErrorAndTheNotice) {
  CaptureTestRun run;
  ASSERT_TRUE(test::install_designed_package(run.world.folders.models()));
  test::TempDir scratch;
  const auto wav = scratch / "speech.wav";
  test::make_speech_wav(wav, "casa de vinte e cinco");
  ASSERT_EQ(run.world.invoke("start_capture_test").json, "null");
  run.pulse.play(wav);
  // The model goes while the capture test records.
  std::filesystem::remove_all(run.world.folders.models() / "zivar-adoraz-eri");
  const auto answer = run.world.invoke("finish_capture_test");
  const json result = test::value_of(answer);
  const std::string error = "Modelo de voz não encontrado. Baixe-o em Ajustes.";
  EXPECT_EQ(result["transcript"], "");
  EXPECT_EQ(result["heard"], true);
  EXPECT_EQ(result["error"], error);
  EXPECT_TRUE(answer.json.ends_with(R"(,"error":"Modelo de voz não encontrado. Baixe-o em Ajustes."})")) << answer.json;
  run.world.shell->run_posted();
  // The expected payload is built as JSON so that the text is escaped just as in the event; the
  // ordered type keeps `state` before `text`.
  EXPECT_EQ(run.capsule_events().back(), json({{"state", "idle"}, {"text", error}}).dump());
}

// Finishing with nothing recorded is not an error: it answers as silence does, with a count of 0,
// and shows the same notice.
TEST(CaptureTest, FinishWithoutStartAnswersAnEmptyRecording) {
  CaptureTestRun run;
  EXPECT_EQ(run.world.invoke("finish_capture_test").json, R"({"transcript":"","heard":false,"sample_count":0,"error":null})");
  run.world.shell->run_posted();
  EXPECT_EQ(run.capsule_events(), std::vector<std::string>{R"({"state":"idle","text":"O microfone não captou som."})"});
}

// While a dictation records, start is refused and finish gives the same empty answer as above, but
// this time without any capsule event or change of tray status, since the capsule belongs to the
// dictation.
TEST(CaptureTest, ADictationsRecordingIsNotTaken) {
  CaptureTestRun run;
  ASSERT_TRUE(test::install_designed_package(run.world.folders.models()));
  // A dictation records, as the dictation start leaves it.
  ASSERT_TRUE(audio::start_capture(run.audio.audio_commands));
  // The recording was started straight on the worker, past the dictation code, so the number has
  // to be raised by hand.
  ++*run.world.state->dictation_seq;
  // Lets the dictation gather sound first: 300 ms is about 4800 samples, well over the 1600
  // checked at the end.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(test::error_of(run.world.invoke("start_capture_test")), "Já existe uma gravação em andamento.");
  EXPECT_EQ(run.world.invoke("finish_capture_test").json,
            R"({"transcript":"","heard":false,"sample_count":0,"error":null})");
  run.world.shell->run_posted();
  EXPECT_TRUE(run.capsule_events().empty());
  EXPECT_EQ(run.world.state->tray_status.load(), 0);
  EXPECT_TRUE(run.audio.recording->load());
  // The dictation can still stop its own recording and gets its samples, so neither command took
  // or ended it.
  const auto recorded = audio::stop_capture(run.audio.audio_commands);
  ASSERT_TRUE(recorded);
  EXPECT_GT(recorded->size(), 1600u);
}

// A recording in progress is not enough for finish to take it; it has to be the one the test
// started. The dictation number goes from 0 at the start to 2 by the finish, while the recorder is
// running again.
TEST(CaptureTest, ATestEndedByADictationIsNotTakenFromTheNextOne) {
  CaptureTestRun run;
  ASSERT_TRUE(test::install_designed_package(run.world.folders.models()));
  ASSERT_EQ(run.world.invoke("start_capture_test").json, "null");
  // A dictation's stop takes the test's recording, and the next dictation starts: each bumps
  // the dictation number, as the dictation road does.
  ++*run.world.state->dictation_seq;
  ASSERT_TRUE(audio::stop_capture(run.audio.audio_commands));
  ++*run.world.state->dictation_seq;
  ASSERT_TRUE(audio::start_capture(run.audio.audio_commands));
  // A count of 0 while the recorder runs shows that the finish answered without touching the new
  // dictation's samples.
  EXPECT_EQ(test::value_of(run.world.invoke("finish_capture_test"))["sample_count"], 0);
  EXPECT_TRUE(run.audio.recording->load());
}

// A configured language and the refusal text expected for it.
struct RefusalCase {
  std::string language;
  std::string text;
};

// `PT-BR` gets the Portuguese text, so neither letter case nor the region matters there, while
// `es` gets the English one.
TEST(CaptureTest, NoModelIsRefusedInTheConfiguredLanguage) {
  for (const auto& c : std::vector<RefusalCase>{{"pt", "Baixe um modelo de voz em Ajustes para ditar."},
                                                {"PT-BR", "Baixe um modelo de voz em Ajustes para ditar."},
                                                {"en", "Download a speech model in Settings to dictate."},
                                                {"es", "Download a speech model in Settings to dictate."}}) {
    AppConfig config;
    config.language = c.language;
    // A new run for each language, so the list of events holds just this refusal and no timer is
    // left from the one before.
    CaptureTestRun run(config);
    test::LogCapture log(log::core());
    EXPECT_EQ(test::error_of(run.world.invoke("start_capture_test")), c.text) << c.language;
    EXPECT_FALSE(run.audio.recording->load());
    const std::string notice = json{{"state", "idle"}, {"text", c.text}}.dump();
    EXPECT_EQ(run.capsule_events(), std::vector<std::string>{notice});
    EXPECT_TRUE(log.contains("teste de captura bloqueado: " + c.text));
    // By 4200 ms the notice has been cleared. That is longer than the 3200 ms a finished test's
    // text stays up.
    run.world.shell->advance(4200ms);
    EXPECT_EQ(run.capsule_events().back(), R"({"state":"idle","text":""})");
    // Only the microphone refusal opens the settings page.
    EXPECT_FALSE(std::filesystem::exists(run.settings.record()));
  }
}

// The tray of the run, on an item that records what it is given.
std::shared_ptr<test::FakeTrayIcon> build_fake_tray(CommandHarness& world) {
  // Filled by the factory that the tray calls while it is built, and shared with the tray, so
  // later title changes show up here. It stays null if the factory isn't called, which is why
  // callers check it.
  std::shared_ptr<test::FakeTrayIcon> icon;
  const auto built = world.presenter->tray.build(world.shell, world.state, [&](platform::TrayIconSpec spec) {
    icon = std::make_shared<test::FakeTrayIcon>(std::move(spec));
    return std::expected<std::shared_ptr<platform::TrayIcon>, std::string>(icon);
  });
  // An `ASSERT` can't be used in a function that returns a value, so a failure is noted here and
  // the caller stops on the null icon.
  EXPECT_TRUE(built.has_value());
  return icon;
}

// The refusal reaches the tray as well as the page, with the same text.
TEST(CaptureTest, RefusalIsTheTraysTooltip) {
  CaptureTestRun run;
  const auto icon = build_fake_tray(run.world);
  ASSERT_TRUE(icon);
  EXPECT_EQ(test::error_of(run.world.invoke("start_capture_test")), "Baixe um modelo de voz em Ajustes para ditar.");
  EXPECT_EQ(icon->title, "Baixe um modelo de voz em Ajustes para ditar.");
}

// The file has a valid size, so its leading bytes are what gets it refused.
TEST(CaptureTest, InvalidModelIsRefused) {
  CaptureTestRun run;
  test::write_whisper_file(run.world.folders.models() / "ggml-small.bin", test::VALID_WHISPER_SIZE, "RIFF");
  EXPECT_EQ(test::error_of(run.world.invoke("start_capture_test")),
            "O modelo de voz está incompleto ou inválido. Baixe de novo em Ajustes.");
}

TEST(CaptureTest, DamagedModelAndUnusableModelsFolderAreRefused) {
  CaptureTestRun run;
  const std::filesystem::path models = run.world.folders.models();
  // The length 8 has to be given: the literal holds zero bytes, and without it the string would
  // end after the first four characters.
  test::write_whisper_file(models / "ggml-small.bin", 2 << 20, std::string("lmgg\0\0\0\0", 8));
  EXPECT_EQ(test::error_of(run.world.invoke("start_capture_test")),
            "O modelo de voz está incompleto ou inválido. Baixe de novo em Ajustes.");
  // A plain file takes the place of the models folder. The path was copied into `models` above, so
  // it is still at hand after the removal, and the refusal blames the folder rather than a model.
  std::filesystem::remove_all(models);
  test::write_file(models, "x");
  EXPECT_EQ(test::error_of(run.world.invoke("start_capture_test")),
            "A pasta de modelos não pode ser usada. Confira se ela é uma pasta e se o Parlivo pode gravar nela.");
}

// A sound server without any source, whose device list the services read as holding one: a
// device that is there but cannot be used.
void list_a_device(CommandHarness& world) {
  // The services are copied, changed in one function and put back as a whole, so whoever still
  // holds the old set sees no change halfway through.
  auto services = std::make_shared<DictationServices>(*world.state->services);
  services->input_device_listed = [] { return true; };
  world.state->services = std::move(services);
}

// Both starts are refused with the same text, but the settings page opens on the first alone;
// `mic_settings_opened` remembers it.
TEST(CaptureTest, MicrophoneRefusalOpensTheSettingsOncePerRun) {
  test::FakeProgram settings("gnome-control-center");
  test::PulseServer without_source({.with_sink = false});
  CommandHarness world;
  list_a_device(world);
  const std::string text = "O microfone não está permitido. Ative o Parlivo nos Ajustes do Sistema.";
  EXPECT_EQ(test::error_of(world.invoke("start_capture_test")), text);
  EXPECT_EQ(settings.calls(), std::vector<std::string>{"sound"});
  EXPECT_TRUE(world.state->mic_settings_opened.load());
  EXPECT_EQ(test::error_of(world.invoke("start_capture_test")), text);
  // The program runs as its own process, so a second call might be recorded late. The pause gives
  // it time to show up before the count is checked.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(settings.calls().size(), 1u);
}

// The flag is shared with dictation: once either has opened the page, the test's refusal gives its
// text without opening it again.
TEST(CaptureTest, ADictationsMicrophoneRefusalCountsForTheTest) {
  test::FakeProgram settings("gnome-control-center");
  test::PulseServer without_source({.with_sink = false});
  CommandHarness world;
  list_a_device(world);
  world.state->mic_settings_opened = true;  // a refused dictation start opened the page already
  EXPECT_EQ(test::error_of(world.invoke("start_capture_test")),
            "O microfone não está permitido. Ative o Parlivo nos Ajustes do Sistema.");
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(std::filesystem::exists(settings.record()));
}

// No source at all denied nothing: the test says so and starts no settings program; one that
// cannot be started when a device is refused is told in the answer.
TEST(CaptureTest, NoInputDeviceAndSettingsThatDoNotOpenAreTold) {
  test::FakeProgram settings("gnome-control-center");
  test::PulseServer without_source({.with_sink = false});
  CommandHarness world;
  EXPECT_EQ(test::error_of(world.invoke("start_capture_test")),
            "Nenhum microfone foi encontrado. Conecte um microfone e tente de novo.");
  EXPECT_FALSE(world.state->mic_settings_opened.load());

  // From here on no program can be found on the path, not even the fake one. It comes after the
  // first start so that the first check runs with the settings program still available.
  test::EmptyPath no_programs;
  list_a_device(world);
  EXPECT_EQ(test::error_of(world.invoke("start_capture_test")),
            "O microfone não está permitido. Ative o Parlivo nos Ajustes do Sistema. Não foi possível abrir os ajustes de "
            "som do sistema.");
  EXPECT_FALSE(std::filesystem::exists(settings.record()));
}

TEST(CaptureTest, WorkerGoneIsTheStartsError) {
  test::PulseServer pulse;
  CommandHarness world;  // no audio worker behind the state
  ASSERT_TRUE(test::install_designed_package(world.folders.models()));
  const auto icon = build_fake_tray(world);
  ASSERT_TRUE(icon);
  // Counted after the tray is built, so that the start can be shown to add exactly one event.
  const size_t events_before = world.shell->events().size();
  test::LogCapture log(log::core());
  const std::string error = test::error_of(world.invoke("start_capture_test"));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(icon->title, error);
  EXPECT_TRUE(log.contains("teste de captura: " + error));
  ASSERT_EQ(world.shell->events().size(), events_before + 1);
  EXPECT_EQ(world.shell->events().back().payload, json({{"state", "idle"}, {"text", error}}).dump());
  // Unlike the refusals for a missing model, this notice leaves no timer behind to clear it.
  EXPECT_EQ(world.shell->pending_timers(), 0u);
}

// The worker goes while the capture test records: the finish is that failure, told as the start's is,
// and never a recording of silence.
TEST(CaptureTest, WorkerGoneIsTheFinishsError) {
  CaptureTestRun run;
  ASSERT_TRUE(test::install_designed_package(run.world.folders.models()));
  const auto icon = build_fake_tray(run.world);
  ASSERT_TRUE(icon);
  ASSERT_EQ(run.world.invoke("start_capture_test").json, "null");
  // An empty sender cuts the commands off from the worker partway through the test.
  run.world.state->audio_commands = {};
  test::LogCapture log(log::core());
  const std::string error = test::error_of(run.world.invoke("finish_capture_test"));
  EXPECT_FALSE(error.empty());
  // The expected text is taken from another call on an empty sender, so the test holds no copy of
  // the wording.
  EXPECT_EQ(error, audio::start_capture(audio::AudioCommandSender{}).error());
  EXPECT_TRUE(log.contains("teste de captura: " + error));
  run.world.shell->run_posted();
  EXPECT_EQ(icon->title, error);
  EXPECT_EQ(run.capsule_events().back(), json({{"state", "idle"}, {"text", error}}).dump());
  run.world.shell->advance(3200ms);
  EXPECT_FALSE(run.world.shell->window_visible("overlay"));
}

TEST(CaptureHeard, LengthAndLevel) {
  EXPECT_FALSE(commands::capture_heard(std::vector<float>(1599, 0.9f)));
  EXPECT_TRUE(commands::capture_heard(std::vector<float>(1600, 0.9f)));
  EXPECT_FALSE(commands::capture_heard(std::vector<float>(1600, 0.0079f)));
  EXPECT_TRUE(commands::capture_heard(std::vector<float>(1600, 0.0081f)));
  EXPECT_TRUE(commands::capture_heard(std::vector<float>(16000, -0.0081f)));
  EXPECT_FALSE(commands::capture_heard({}));
}

}  // namespace
}  // namespace parlivo
