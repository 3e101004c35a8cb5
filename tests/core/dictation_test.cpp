// Dictation start and stop, the transcription task's delivery table and the live preview, on
// the fake shell with a scripted audio worker and stand-in engines and text insertion.
#include "base/log.h"
#include "core/dictation.h"
#include "core/live_preview.h"
#include "core/notices.h"
#include "core/transcription.h"
#include "dictation_world.h"
#include "fake_tray_icon.h"
#include "log_capture.h"
#include "presentation/commands/dispatcher.h"
#include "presentation/tray/tray.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace parlivo {
namespace {

using namespace std::chrono_literals;
using test::World;
using testing::ElementsAre;
using testing::IsEmpty;

// One refused start. change spoils a ready setup, and text must then appear alike in the capsule,
// the tooltip and the log.
struct RefusalCase {
  const char* what;
  // A plain function pointer, so change must be a function without captures; what it sets has to
  // be carried into the world by the test.
  void (*change)(AppConfig&, test::Desk&, bool& with_model);
  std::string language;
  std::string text;
  // Whether the refusal arms the timer that clears its notice. It does in every row, as no row
  // holds the dictation key down.
  bool resets;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.what; }

class Refusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(Refusals, FirstReasonWinsInTheConfiguredLanguage) {
  const RefusalCase& c = GetParam();
  AppConfig config = test::ready_config();
  config.language = c.language;
  // A scratch desk, because change has to run before the world exists: the config and with_model
  // go into its constructor.
  auto desk = std::make_shared<test::Desk>();
  bool with_model = true;
  c.change(config, *desk, with_model);
  World world(config, with_model);
  {
    // Only these three fields are carried over. A change function that sets another field of the
    // desk needs a line here, or its setting is lost.
    std::scoped_lock lock(world.desk->mutex);
    world.desk->permissions = desk->permissions;
    world.desk->sound_server_up = desk->sound_server_up;
    world.desk->input_device_listed = desk->input_device_listed;
  }
  test::LogCapture log(log::core(), "%l|%v");

  start_dictation(world.shell, world.state);

  EXPECT_THAT(world.capsule_texts(), ElementsAre("idle: " + c.text));
  EXPECT_THAT(world.desk->read(&test::Desk::tooltips), ElementsAre(c.text));
  EXPECT_TRUE(log.contains("warning|ditado bloqueado: " + c.text));
  EXPECT_EQ(world.shell->window(std::string(platform::CAPSULE_WINDOW)).visible, true);  // forced
  EXPECT_EQ(world.shell->pending_timers(), c.resets ? 1u : 0u);
  // The refusal comes before the worker is asked and before a number is taken, so nothing later
  // can mistake it for a dictation.
  EXPECT_EQ(world.worker.starts(), 0);
  EXPECT_EQ(world.state->dictation_seq->load(), 0u);
  // Only the setup refusal opens the onboarding, in either language; comparing the two booleans
  // also catches an opening for any other reason.
  const bool onboarding_opened = world.count_calls("ensure onboarding") == 1;
  EXPECT_EQ(onboarding_opened, c.text == "A configuração inicial ainda não terminou." ||
                                   c.text == "Initial setup is not finished.");
}

// Spoils all three at once. The rows expect the setup text, which shows that setup is checked
// before the microphone and the model.
void setup_pending(AppConfig& config, test::Desk& desk, bool& with_model) {
  config.onboarding_complete = false;
  desk.permissions[0].state = PermissionState::Denied;
  with_model = false;
}
// The model is absent too, so the expected text shows that the microphone is checked first.
void microphone_denied(AppConfig&, test::Desk& desk, bool& with_model) {
  desk.permissions[0].state = PermissionState::Denied;
  with_model = false;
}
// The permission still reads as denied; the sound server's own text has to win over the
// permission's, since changing a permission would not help.
void sound_server_gone(AppConfig& config, test::Desk& desk, bool& with_model) {
  microphone_denied(config, desk, with_model);
  desk.sound_server_up = false;
}
void no_input_device(AppConfig& config, test::Desk& desk, bool& with_model) {
  microphone_denied(config, desk, with_model);
  desk.input_device_listed = false;
}
void no_model(AppConfig&, test::Desk&, bool& with_model) { with_model = false; }

// The language column also tests the choice of wording: PT-br gets Portuguese despite its case and
// region, while multi and an empty language get English. A row's text names the first in rank of
// the faults that its function sets.
INSTANTIATE_TEST_SUITE_P(
    Dictation, Refusals,
    testing::Values(
        RefusalCase{"setup first", setup_pending, "pt", "A configuração inicial ainda não terminou.", true},
        RefusalCase{"setup in English", setup_pending, "multi", "Initial setup is not finished.", true},
        RefusalCase{"microphone before model", microphone_denied, "PT-br",
                    "O microfone não está permitido. Ative o Parlivo nos Ajustes do Sistema.", true},
        RefusalCase{"microphone in English", microphone_denied, "en",
                    "The microphone is not allowed. Turn Parlivo on in System Settings.", true},
        RefusalCase{"sound server gone", sound_server_gone, "pt",
                    "O serviço de som do sistema não está respondendo. Aguarde um instante e tente de novo.", true},
        RefusalCase{"sound server gone in English", sound_server_gone, "en",
                    "The system's sound service is not responding. Wait a moment and try again.", true},
        RefusalCase{"no input device", no_input_device, "pt",
                    "Nenhum microfone foi encontrado. Conecte um microfone e tente de novo.", true},
        RefusalCase{"no input device in English", no_input_device, "en",
                    "No microphone was found. Connect a microphone and try again.", true},
        RefusalCase{"model missing", no_model, "pt", "Baixe um modelo de voz em Ajustes para ditar.", true},
        RefusalCase{"model missing, empty language", no_model, "", "Download a speech model in Settings to dictate.",
                    true}),
    [](const testing::TestParamInfo<RefusalCase>& param_info) {
      // gtest wants names of letters, digits and underscores: "model missing, empty language"
      // turns into model_missing__empty_language. The cast matters because isalnum is undefined
      // for negative values, which a plain char can hold.
      std::string name = param_info.param.what;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

TEST(Dictation, InvalidModelIsRefusedWithItsOwnText) {
  AppConfig config = test::ready_config();
  World world(config, false);
  // A file by a catalogue name that is too short to be a Whisper model.
  test::write_whisper_file(world.folders.models() / "ggml-base.bin", 10);
  start_dictation(world.shell, world.state);
  EXPECT_THAT(world.capsule_texts(),
              ElementsAre("idle: O modelo de voz está incompleto ou inválido. Baixe de novo em Ajustes."));
}

// The file check of the load refuses this file: recording would be lost to the failed load.
TEST(Dictation, DamagedModelIsRefusedBeforeRecording) {
  AppConfig config = test::ready_config();
  World world(config, false);
  // 2 << 20 bytes are 2 MiB, so this file is not short like the one above. The length 8 given to
  // std::string keeps the zero bytes; without it the text would end at the first zero.
  test::write_whisper_file(world.folders.models() / "ggml-base.bin", 2 << 20, std::string("lmgg\0\0\0\0", 8));
  start_dictation(world.shell, world.state);
  EXPECT_THAT(world.capsule_texts(),
              ElementsAre("idle: O modelo de voz está incompleto ou inválido. Baixe de novo em Ajustes."));
  EXPECT_EQ(world.worker.starts(), 0);
}

TEST(Dictation, ModelsFolderThatIsAFileIsNamed) {
  AppConfig config = test::ready_config();
  World world(config, false);
  std::filesystem::remove_all(world.folders.models());
  test::write_file(world.folders.models(), "x");
  start_dictation(world.shell, world.state);
  EXPECT_THAT(world.capsule_texts(),
              ElementsAre("idle: A pasta de modelos não pode ser usada. Confira se ela é uma pasta e se o Parlivo "
                          "pode gravar nela."));
  EXPECT_EQ(world.worker.starts(), 0);
  EXPECT_EQ(refusal_text(Refusal::ModelsFolderUnusable, "en"),
            "The models folder cannot be used. Check that it is a folder Parlivo can write to.");
}

TEST(Dictation, MicrophonePageOpensOncePerRun) {
  World world;
  {
    std::scoped_lock lock(world.desk->mutex);
    world.desk->permissions[0].state = PermissionState::Denied;
    world.desk->privacy_error = "sem navegador";
  }
  test::LogCapture log(log::core(), "%l|%v");
  start_dictation(world.shell, world.state);
  // The second and third refusals find mic_settings_opened set. The flag goes up even when the
  // page fails to open, so a failure is neither retried nor told again.
  start_dictation(world.shell, world.state);
  start_dictation(world.shell, world.state);
  EXPECT_EQ(world.desk->read(&test::Desk::privacy_opened), 1);
  EXPECT_TRUE(world.state->mic_settings_opened.load());
  EXPECT_EQ(log.lines_starting("warning|abrir ajustes do microfone: ").size(), 1u);
  EXPECT_TRUE(log.contains("warning|abrir ajustes do microfone: sem navegador"));
  // The user is told that the settings did not open; the later refusals open nothing to tell of.
  const std::string refused = "O microfone não está permitido. Ative o Parlivo nos Ajustes do Sistema.";
  const std::string told = refused + " Não foi possível abrir os ajustes de som do sistema.";
  EXPECT_THAT(world.capsule_texts(), ElementsAre("idle: " + told, "idle: " + refused, "idle: " + refused));
  EXPECT_EQ(world.desk->read(&test::Desk::tooltips).front(), told);
  EXPECT_TRUE(log.contains("warning|ditado bloqueado: " + told));

  // The capture test of the onboarding shares the flag: once it opened the page, no refusal does.
  World after_capture_test;
  {
    std::scoped_lock lock(after_capture_test.desk->mutex);
    after_capture_test.desk->permissions[0].state = PermissionState::Denied;
  }
  // Set by hand, as an earlier opening would leave it; even the first refusal of this world then
  // opens nothing.
  after_capture_test.state->mic_settings_opened = true;
  start_dictation(after_capture_test.shell, after_capture_test.state);
  EXPECT_EQ(after_capture_test.desk->read(&test::Desk::privacy_opened), 0);
}

// A gone sound server or a missing input device denied nothing: its own text, no settings page,
// and the one opening a run allows is kept for a real denial.
TEST(Dictation, NothingDeniedOpensNoSettingsPage) {
  struct Case {
    bool test::Desk::*lack;
    const char* text;
  };
  const Case cases[] = {
      {&test::Desk::sound_server_up,
       "O serviço de som do sistema não está respondendo. Aguarde um instante e tente de novo."},
      {&test::Desk::input_device_listed, "Nenhum microfone foi encontrado. Conecte um microfone e tente de novo."},
  };
  for (const Case& c : cases) {
    World world;
    {
      std::scoped_lock lock(world.desk->mutex);
      // Denied in both halves. On its own this would open the page, so it is the missing server or
      // device that holds it back.
      world.desk->permissions[0].state = PermissionState::Denied;
      (*world.desk).*c.lack = false;
    }
    start_dictation(world.shell, world.state);
    EXPECT_EQ(world.desk->read(&test::Desk::privacy_opened), 0) << c.text;
    EXPECT_FALSE(world.state->mic_settings_opened.load()) << c.text;

    {
      // The cause is mended but the denial stays. The page opens now, which shows that the first
      // refusal did not use up the one opening.
      std::scoped_lock lock(world.desk->mutex);
      (*world.desk).*c.lack = true;
    }
    start_dictation(world.shell, world.state);
    EXPECT_EQ(world.desk->read(&test::Desk::privacy_opened), 1) << c.text;
    EXPECT_THAT(world.capsule_texts(),
                ElementsAre("idle: " + std::string(c.text),
                            "idle: O microfone não está permitido. Ative o Parlivo nos Ajustes do Sistema."));
  }
}

// A package that is there but unusable is refused as a damaged model, not as no model at all.
TEST(Dictation, DamagedPackageIsRefusedAsAnInvalidModel) {
  AppConfig config = test::ready_config();
  World world(config, false);
  test::write_parakeet_package(world.folders.models() / "parakeet-tdt-0.6b-v3", "encoder-model.onnx.data");
  start_dictation(world.shell, world.state);
  EXPECT_THAT(world.capsule_texts(),
              ElementsAre("idle: O modelo de voz está incompleto ou inválido. Baixe de novo em Ajustes."));
  EXPECT_EQ(world.worker.starts(), 0);
}

// The device fails while the key is held: the capsule says so at once and no live text covers
// it; the release delivers what came before, marked as cut short.
TEST(Dictation, CutRecordingIsShownAtOnceAndDeliveredMarked) {
  World world;
  world.worker.set_samples(std::vector<float>(32'000, 0.1f));
  test::LogCapture log(log::core(), "%l|%v");
  start_dictation(world.shell, world.state);
  // The worker's report of the cut travels to the main thread as posted work, so the notice
  // appears only once the shell runs it.
  world.worker.cut();
  ASSERT_TRUE(world.shell->run_posted_until([&] { return world.capsule_states().size() == 2; }));
  EXPECT_THAT(world.capsule_texts(), ElementsAre("recording: Ouvindo sua voz...", "idle: " + std::string(MICROPHONE_STOPPED)));
  EXPECT_EQ(world.shell->window(std::string(platform::CAPSULE_WINDOW)).visible, true);
  EXPECT_TRUE(log.contains("warning|gravação interrompida: " + std::string(MICROPHONE_STOPPED)));
  EXPECT_EQ(world.shell->pending_timers(), 1u);  // the live preview's tick; no reset hides the notice
  // 450 ms is when the first live tick is due. It finds the recording cut, asks for no snapshot
  // and arms no further timer.
  world.shell->advance(450ms);
  world.shell->run_posted();
  EXPECT_THAT(world.worker.snapshot_tails(), IsEmpty());
  EXPECT_THAT(world.chunks(), IsEmpty());
  EXPECT_EQ(world.shell->pending_timers(), 0u);

  stop_dictation(world.shell, world.state);
  // Four states in all: recording, the cut notice, transcribing and the success.
  ASSERT_TRUE(world.shell->run_posted_until([&] { return world.capsule_states().size() == 4; }));
  EXPECT_THAT(world.desk->read(&test::Desk::final_sizes), ElementsAre(32'000u));
  EXPECT_THAT(world.desk->read(&test::Desk::deliveries), ElementsAre("paste olá mundo"));
  // The text itself stays as heard; the mark travels in a field of its own, and only the tooltip
  // joins the two with a dash.
  const nlohmann::json delivered = world.capsule_states().back();
  EXPECT_EQ(delivered["state"], "success");
  EXPECT_EQ(delivered["text"], "olá mundo");
  EXPECT_EQ(delivered["delivery"], "pasted");
  EXPECT_EQ(delivered["note"], std::string(RECORDING_CUT));
  EXPECT_THAT(world.desk->read(&test::Desk::tooltips),
              ElementsAre(std::string(MICROPHONE_STOPPED), "olá mundo — " + std::string(RECORDING_CUT)));

  // The next dictation is whole again.
  start_dictation(world.shell, world.state);
  stop_dictation(world.shell, world.state);
  // Three more states for a whole dictation. An absent note shows that the mark of the cut does
  // not pass on to the next recording.
  ASSERT_TRUE(world.shell->run_posted_until([&] { return world.capsule_states().size() == 7; }));
  EXPECT_FALSE(world.capsule_states().back().contains("note"));
}

TEST(Dictation, CutBeforeAnySpeechIsNotANothingHeardAdvice) {
  World world;
  // A blank answer would normally give the advice to speak closer to the microphone; after a cut
  // that would blame the user for a failed device.
  world.desk->final_text = std::string("  ");
  start_dictation(world.shell, world.state);
  world.worker.cut();
  world.shell->run_posted();
  stop_dictation(world.shell, world.state);
  ASSERT_TRUE(world.shell->run_posted_until([&] { return world.capsule_states().size() == 4; }));
  EXPECT_EQ(world.capsule_texts().back(), "idle: " + std::string(NOTHING_BEFORE_CUT));
}

// A report still on its way to the main thread when the key is released does not cover the
// stop's notices; the delivery is marked all the same.
TEST(Dictation, CutReportThatArrivesAfterTheStopIsOnlyAMark) {
  World world;
  start_dictation(world.shell, world.state);
  world.worker.cut();
  // The stop comes before any posted work is run, so the report still waits in the queue and meets
  // a dictation that is over.
  stop_dictation(world.shell, world.state);
  ASSERT_TRUE(world.shell->run_posted_until([&] { return world.capsule_states().size() == 3; }));
  // Gives whatever is still queued its turn, so that a late cut notice would show in the list
  // below.
  world.shell->run_posted();
  EXPECT_THAT(world.capsule_texts(),
              ElementsAre("recording: Ouvindo sua voz...", "transcribing: Transcrevendo...", "success: olá mundo"));
  EXPECT_EQ(world.capsule_states().back()["note"], std::string(RECORDING_CUT));
}

TEST(Dictation, AcceptedStartRecordsNumbersAndShowsTheCapsuleOnlyWhenAsked) {
  for (bool show_overlay : {true, false}) {
    AppConfig config = test::ready_config();
    config.show_overlay = show_overlay;
    config.language = show_overlay ? "pt" : "en-US";
    World world(config);
    start_dictation(world.shell, world.state);
    // The state goes to the capsule either way; show_overlay decides only about its window.
    EXPECT_THAT(world.capsule_texts(), ElementsAre(show_overlay ? "recording: Ouvindo sua voz..." : "recording: Listening…"));
    EXPECT_EQ(world.shell->window("overlay").visible, show_overlay);
    EXPECT_EQ(world.worker.starts(), 1);
    EXPECT_EQ(world.state->dictation_seq->load(), 1u);
    EXPECT_EQ(world.shell->pending_timers(), 1u);  // the live preview's first tick

    // A second start without a stop takes the next number; the older preview ends at its tick.
    start_dictation(world.shell, world.state);
    EXPECT_EQ(world.state->dictation_seq->load(), 2u);
    // Two ticks are pending before this. The older preview sees that dictation_seq has moved past
    // its number and arms no new tick.
    world.shell->advance(450ms);
    EXPECT_EQ(world.shell->pending_timers(), 1u);  // only the newer preview goes on
  }
}

TEST(Dictation, StartErrorShowsTheWorkersTextWithoutANumber) {
  World world;
  world.worker.set_start_error("Não consegui abrir o microfone. Verifique o dispositivo de entrada.");
  test::LogCapture log(log::core(), "%l|%v");
  start_dictation(world.shell, world.state);
  const std::string error = "Não consegui abrir o microfone. Verifique o dispositivo de entrada.";
  // The recording state is shown before the worker has answered, so the error comes as a second
  // state.
  EXPECT_THAT(world.capsule_texts(), ElementsAre("recording: Ouvindo sua voz...", "idle: " + error));
  EXPECT_THAT(world.desk->read(&test::Desk::tooltips), ElementsAre(error));
  EXPECT_TRUE(log.contains("error|Falha ao iniciar gravação de áudio: " + error));
  // Only a start that worked takes a number; dictation_seq stays at 0 and no preview is tied to
  // it.
  EXPECT_EQ(world.state->dictation_seq->load(), 0u);
  EXPECT_EQ(world.shell->pending_timers(), 1u);  // the 4200 ms reset, no live preview
  world.shell->advance(4200ms);
  EXPECT_EQ(world.capsule_texts().back(), "idle: ");
}

// Push-to-talk with no model: the release must not cover the reason with "Transcrevendo..."
// and a nothing-heard notice.
TEST(Dictation, StopWithoutARecordingKeepsTheRefusalOnScreen) {
  World world(test::ready_config(), false);
  start_dictation(world.shell, world.state);
  stop_dictation(world.shell, world.state);
  world.shell->run_posted();
  EXPECT_THAT(world.capsule_texts(), ElementsAre("idle: Baixe um modelo de voz em Ajustes para ditar."));
  EXPECT_EQ(world.worker.stops(), 0);
  EXPECT_THAT(world.desk->read(&test::Desk::final_sizes), IsEmpty());
}

// Every refusal text of the start table leaves the screen: the release arms the 4200 ms reset,
// which also clears the setup notice a held key keeps until then.
struct ClearingCase {
  const char* what;
  Refusal reason;
  std::string language;
  std::string text;
};

void PrintTo(const ClearingCase& c, std::ostream* out) { *out << c.what; }

// Builds a world with the one fault that leads to reason, everything else being ready.
// ModelInvalid first leaves out the usual model and then writes a ten-byte file; a missing model
// gets no file at all. A reason without a branch here gives a ready world that refuses nothing, so
// a new row needs its branch first.
std::unique_ptr<World> refusing_world(Refusal reason, const std::string& language, const std::string& mode) {
  AppConfig config = test::ready_config();
  config.language = language;
  config.mode = mode;
  config.onboarding_complete = reason != Refusal::SetupIncomplete;
  auto world = std::make_unique<World>(config, reason != Refusal::ModelMissing && reason != Refusal::ModelInvalid);
  if (reason == Refusal::MicrophoneUnusable) {
    std::scoped_lock lock(world->desk->mutex);
    world->desk->permissions[0].state = PermissionState::Denied;
  }
  if (reason == Refusal::ModelInvalid) test::write_whisper_file(world->folders.models() / "ggml-base.bin", 10);
  return world;
}

class RefusalClears : public testing::TestWithParam<ClearingCase> {};

TEST_P(RefusalClears, WithinTheResetAfterTheRelease) {
  const ClearingCase& c = GetParam();
  auto world = refusing_world(c.reason, c.language, "push-to-talk");
  const std::string capsule(platform::CAPSULE_WINDOW);
  start_dictation(world->shell, world->state);
  // No time passes between the start and this stop, so the 4200 ms below count from either.
  stop_dictation(world->shell, world->state);
  world->shell->run_posted();
  // Both sides of the 4200 ms edge: one millisecond before it text and window are still there, at
  // the edge both are gone.
  world->shell->advance(4199ms);
  EXPECT_EQ(world->capsule_texts().back(), "idle: " + c.text);
  EXPECT_TRUE(world->shell->window(capsule).visible);
  world->shell->advance(1ms);
  EXPECT_EQ(world->capsule_texts().back(), "idle: ");
  EXPECT_FALSE(world->shell->window(capsule).visible);
}

INSTANTIATE_TEST_SUITE_P(
    Dictation, RefusalClears,
    testing::Values(
        ClearingCase{"setup", Refusal::SetupIncomplete, "pt", "A configuração inicial ainda não terminou."},
        ClearingCase{"setup_en", Refusal::SetupIncomplete, "en", "Initial setup is not finished."},
        ClearingCase{"microphone", Refusal::MicrophoneUnusable, "pt",
                     "O microfone não está permitido. Ative o Parlivo nos Ajustes do Sistema."},
        ClearingCase{"microphone_en", Refusal::MicrophoneUnusable, "en",
                     "The microphone is not allowed. Turn Parlivo on in System Settings."},
        ClearingCase{"model_missing", Refusal::ModelMissing, "pt", "Baixe um modelo de voz em Ajustes para ditar."},
        ClearingCase{"model_missing_en", Refusal::ModelMissing, "en", "Download a speech model in Settings to dictate."},
        ClearingCase{"model_invalid", Refusal::ModelInvalid, "pt",
                     "O modelo de voz está incompleto ou inválido. Baixe de novo em Ajustes."},
        ClearingCase{"model_invalid_en", Refusal::ModelInvalid, "en",
                     "The speech model is incomplete or invalid. Download it again in Settings."}),
    [](const testing::TestParamInfo<ClearingCase>& param) { return std::string(param.param.what); });

// The setup notice stays while the key is held, and its reset counts from the release.
TEST(Dictation, SetupNoticeClearsAfterTheReleaseOfAHeldKey) {
  auto world = refusing_world(Refusal::SetupIncomplete, "pt", "push-to-talk");
  // The key is marked as down before the start, so the refusal sees a push-to-talk key still held
  // and arms no reset. Otherwise the notice would clear 4200 ms after the start.
  set_dictation_key_down(*world->state, true);
  start_dictation(world->shell, world->state);
  world->shell->advance(10s);
  EXPECT_EQ(world->capsule_texts().back(), "idle: A configuração inicial ainda não terminou.");
  set_dictation_key_down(*world->state, false);
  stop_dictation(world->shell, world->state);
  // This is more than 14 s after the start, so the reset cannot have been counted from there.
  world->shell->advance(4199ms);
  EXPECT_EQ(world->capsule_texts().back(), "idle: A configuração inicial ainda não terminou.");
  world->shell->advance(1ms);
  EXPECT_EQ(world->capsule_texts().back(), "idle: ");
}

TEST(Dictation, ReleaseResetLeavesANewerNoticeAlone) {
  auto world = refusing_world(Refusal::SetupIncomplete, "pt", "push-to-talk");
  start_dictation(world->shell, world->state);
  stop_dictation(world->shell, world->state);
  world->shell->advance(1000ms);
  // Shown while the release's reset is still running. When that one ends at 4200 ms it has to see
  // that a newer notice has taken the screen.
  show_notice(world->shell, world->state, NoticeState::Attention, "mais novo", Visibility::Always);
  world->shell->advance(10s);
  EXPECT_EQ(world->capsule_texts().back(), "idle: mais novo");
  EXPECT_TRUE(world->shell->window(std::string(platform::CAPSULE_WINDOW)).visible);
}

// A toggle press has no release that stops: the setup refusal arms its reset at once.
TEST(Dictation, SetupNoticeOfAToggleKeyClearsByItself) {
  auto world = refusing_world(Refusal::SetupIncomplete, "pt", "toggle");
  start_dictation(world->shell, world->state);
  world->shell->advance(4199ms);
  EXPECT_EQ(world->capsule_texts().back(), "idle: A configuração inicial ainda não terminou.");
  world->shell->advance(1ms);
  EXPECT_EQ(world->capsule_texts().back(), "idle: ");
}

TEST(Dictation, StopHandsTheRecordingAndTheSettingsToTheTask) {
  AppConfig config = test::ready_config();
  config.spoken_punctuation = false;
  // The final pass says olá mundo; planeta in the result shows that the rules reached the task.
  config.word_replacements = {{"mundo", "planeta"}};
  World world(config);
  world.worker.set_samples(std::vector<float>(16000, 0.1f));
  start_dictation(world.shell, world.state);
  stop_dictation(world.shell, world.state);
  // The stop takes a number too, 1 for the start and 2 for itself. A preview still running for
  // dictation 1 sees by this that it is over.
  EXPECT_EQ(world.state->dictation_seq->load(), 2u);
  ASSERT_TRUE(world.shell->run_posted_until([&] { return world.capsule_states().size() == 3; }));
  EXPECT_THAT(world.desk->read(&test::Desk::final_sizes), ElementsAre(16000u));
  EXPECT_THAT(world.capsule_texts(),
              ElementsAre("recording: Ouvindo sua voz...", "transcribing: Transcrevendo...", "success: olá planeta"));
  EXPECT_EQ(world.capsule_states().back()["delivery"], "pasted");
  EXPECT_THAT(world.desk->read(&test::Desk::deliveries), ElementsAre("paste olá planeta"));
  EXPECT_THAT(world.desk->read(&test::Desk::tooltips), ElementsAre("olá planeta"));
}

TEST(Dictation, GoneWorkerAtStopIsAnErrorNotSilence) {
  World world;
  start_dictation(world.shell, world.state);
  // Swapped only after the start worked, so a recording is on and the stop really tries to send.
  world.state->audio_commands = audio::AudioCommandSender();  // connected to nothing
  stop_dictation(world.shell, world.state);
  world.shell->run_posted();
  const auto texts = world.capsule_texts();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[1], "transcribing: Transcrevendo...");
  EXPECT_TRUE(texts[2].starts_with("idle: Erro ao enviar comando de gravação")) << texts[2];
  EXPECT_THAT(world.desk->read(&test::Desk::final_sizes), IsEmpty());
}

// The tray's "record" entry and the `trigger_dictation` command start when nothing records and
// stop otherwise, and then the road is the key's.
TEST(Dictation, TrayEntryAndCommandTakeTheSameRoad) {
  World world;
  world.worker.set_samples(std::vector<float>(16000, 0.1f));
  std::function<void(std::string_view)> on_entry;
  ASSERT_TRUE(world.presenter->tray.build(world.shell, world.state, [&](platform::TrayIconSpec spec) {
    // Taken before the spec is moved into the fake icon; after the move the callback may be empty.
    on_entry = spec.on_menu_entry;
    return std::expected<std::shared_ptr<platform::TrayIcon>, std::string>(
        std::make_shared<test::FakeTrayIcon>(std::move(spec)));
  }));
  const commands::CommandContext context{world.shell, world.state};
  // Sends one command and runs posted work until the reply comes. The reply writes to answered by
  // reference, so the lambda waits for it before it returns. An ASSERT that fails in here leaves
  // only the lambda, and the test goes on with its own checks.
  auto trigger = [&] {
    bool answered = false;
    commands::Reply reply([&](commands::CommandAnswer answer) {
      EXPECT_TRUE(answer.ok) << answer.json;
      answered = true;
    });
    commands::CommandRequest request{.name = "trigger_dictation", .args = nlohmann::ordered_json::object(),
                                     .raw_payload = false, .window_label = "settings"};
    ASSERT_TRUE(commands::invoke_handler(context, std::move(request), reply));
    ASSERT_TRUE(world.shell->run_posted_until([&] { return answered; }));
  };

  on_entry("record");
  world.shell->run_posted();
  EXPECT_TRUE(world.state->recording->load());
  on_entry("record");
  ASSERT_TRUE(world.shell->run_posted_until([&] { return world.capsule_states().size() == 3; }));
  trigger();
  EXPECT_TRUE(world.state->recording->load());
  trigger();
  // Six states for two dictations, three each; index 3 below is therefore the second one's start
  // and index 5 its success.
  ASSERT_TRUE(world.shell->run_posted_until([&] { return world.capsule_states().size() == 6; }));

  EXPECT_EQ(world.worker.starts(), 2);
  EXPECT_EQ(world.worker.stops(), 2);
  EXPECT_THAT(world.desk->read(&test::Desk::deliveries), ElementsAre("paste olá mundo", "paste olá mundo"));
  EXPECT_EQ(world.capsule_texts()[3], "recording: Ouvindo sua voz...");
  EXPECT_EQ(world.capsule_texts()[5], "success: olá mundo");
}

// The transcription task from the final pass's answer to the notice.
struct DeliveryCase {
  const char* what;
  bool auto_paste;
  TextResult final_text;
  // The first is what a paste answers, the second what a plain copy answers; left empty, the call
  // works.
  std::optional<paste::PasteError> paste_error, clipboard_error;
  bool throws;
  // The calls expected, as "paste text" or "copy text". A failed call is still recorded; the list
  // is empty only when no delivery may be tried.
  std::vector<std::string> deliveries;
  std::string capsule;  // "state: text"
  // pasted or copied; empty means that the key must be absent from the capsule's state.
  std::optional<std::string> delivery;
  std::string tooltip;
  // How long the notice stays: 5200 ms for a success, 4200 ms for an error and 2400 ms when
  // nothing was heard.
  std::chrono::milliseconds reset;
};

void PrintTo(const DeliveryCase& c, std::ostream* out) { *out << c.what; }

class DeliveryTable : public testing::TestWithParam<DeliveryCase> {};

TEST_P(DeliveryTable, EachOutcomeGetsItsNotice) {
  const DeliveryCase& c = GetParam();
  AppConfig config = test::ready_config();
  config.auto_paste = c.auto_paste;
  // This capitalises the text, so olá mundo from the final pass is expected as Olá mundo wherever
  // a row names it.
  config.improve_phrasing = true;
  World world(config);
  {
    std::scoped_lock lock(world.desk->mutex);
    world.desk->final_text = c.final_text;
    world.desk->paste_error = c.paste_error;
    world.desk->clipboard_error = c.clipboard_error;
    world.desk->delivery_throws = c.throws;
  }
  world.worker.set_samples(std::vector<float>(8000, 0.2f));
  start_dictation(world.shell, world.state);
  stop_dictation(world.shell, world.state);
  ASSERT_TRUE(world.shell->run_posted_until([&] { return world.capsule_states().size() == 3; }));

  EXPECT_EQ(world.desk->read(&test::Desk::deliveries), c.deliveries);
  EXPECT_EQ(world.capsule_texts().back(), c.capsule);
  const nlohmann::json last = world.capsule_states().back();
  if (c.delivery) EXPECT_EQ(last["delivery"], *c.delivery);
  else EXPECT_FALSE(last.contains("delivery")) << last.dump();
  EXPECT_THAT(world.desk->read(&test::Desk::tooltips), ElementsAre(c.tooltip));
  // Its reset, and no earlier one: the capsule stays until then.
  world.shell->advance(c.reset - 1ms);
  // The cleared capsule is idle with an empty text; error notices are idle as well, so only the
  // text tells them apart.
  EXPECT_NE(world.capsule_texts().back(), "idle: ");
  world.shell->advance(1ms);
  EXPECT_EQ(world.capsule_texts().back(), "idle: ");
}

const std::string CLIPBOARD_FAILED = "Falha ao definir texto na área de transferência: o servidor X recusou";
// The text never reached the clipboard, so this counts as an error: an idle notice without a
// delivery, and the text kept in the tooltip.
const paste::PasteError CLIPBOARD_REFUSED{paste::PasteFailure::Clipboard, CLIPBOARD_FAILED};
// Here the text is on the clipboard and only the keystrokes failed. The user can still paste by
// hand, so it counts as a success marked copied.
const paste::PasteError NO_KEYBOARD{paste::PasteFailure::Keystrokes, "Teclado virtual não inicializado"};
// The kind decides, whatever the wording: a keystroke failure keeps the text on the clipboard.
const paste::PasteError KEYS_LOST{paste::PasteFailure::Keystrokes, "Falha ao definir texto na área de transferência?"};

// Blankness is judged on the final pass's own text, before it is tidied: " \n\t " is nothing heard
// and no delivery is tried, whereas hmm is a heard text that becomes empty afterwards and is
// pasted as such. When a delivery fails, the tooltip still carries the text before the dash, so it
// is not lost with the paste.
INSTANTIATE_TEST_SUITE_P(
    Dictation, DeliveryTable,
    testing::Values(
        DeliveryCase{"pasted", true, "olá mundo", {}, {}, false, {"paste Olá mundo"}, "success: Olá mundo", "pasted",
                     "Olá mundo", 5200ms},
        DeliveryCase{"keystroke failed, text on the clipboard", true, "olá", NO_KEYBOARD, {},
                     false, {"paste Olá"}, "success: Olá", "copied", "Olá — Teclado virtual não inicializado", 5200ms},
        DeliveryCase{"keystroke failure told like a clipboard one", true, "olá", KEYS_LOST, {}, false, {"paste Olá"},
                     "success: Olá", "copied", "Olá — " + KEYS_LOST.text, 5200ms},
        DeliveryCase{"clipboard failed while pasting", true, "olá", CLIPBOARD_REFUSED, {}, false, {"paste Olá"},
                     "idle: " + CLIPBOARD_FAILED, {}, "Olá — " + CLIPBOARD_FAILED, 4200ms},
        DeliveryCase{"copied", false, "olá", {}, {}, false, {"copy Olá"}, "success: Olá", "copied", "Olá", 5200ms},
        DeliveryCase{"copy failed", false, "olá", {}, CLIPBOARD_REFUSED, false, {"copy Olá"},
                     "idle: " + CLIPBOARD_FAILED, {}, "Olá — " + CLIPBOARD_FAILED, 4200ms},
        DeliveryCase{"delivery worker failed", true, "olá", {}, {}, true, {"paste Olá"},
                     "idle: Erro interno: pool parado", {}, "Olá — Erro interno: pool parado", 4200ms},
        DeliveryCase{"nothing heard", true, "", {}, {}, false, {}, "idle: Não ouvi nada. Fale mais perto do microfone.",
                     {}, "Não ouvi nada. Fale mais perto do microfone.", 2400ms},
        DeliveryCase{"only spaces is nothing heard", false, " \n\t ", {}, {}, false, {},
                     "idle: Não ouvi nada. Fale mais perto do microfone.", {},
                     "Não ouvi nada. Fale mais perto do microfone.", 2400ms},
        DeliveryCase{"a hesitation alone is delivered empty", true, "hmm", {}, {}, false, {"paste "}, "success: ",
                     "pasted", "", 5200ms},
        DeliveryCase{"engine error", true, std::unexpected("Modelo de voz não encontrado. Baixe-o em Ajustes."), {}, {},
                     false, {}, "idle: Modelo de voz não encontrado. Baixe-o em Ajustes.", {},
                     "Modelo de voz não encontrado. Baixe-o em Ajustes.", 4200ms}),
    [](const testing::TestParamInfo<DeliveryCase>& param_info) {
      std::string name = param_info.param.what;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

TEST(Dictation, FailedFinalPassWorkerIsReportedAsATaskError) {
  World world;
  {
    std::scoped_lock lock(world.desk->mutex);
    // Thrown rather than returned, unlike the engine error of the table. Without a catch in the
    // task no outcome would come and the capsule would stay at transcribing.
    world.desk->final_throws = true;
  }
  test::LogCapture log(log::core(), "%l|%v");
  world.worker.set_samples(std::vector<float>(8000, 0.2f));
  start_dictation(world.shell, world.state);
  stop_dictation(world.shell, world.state);
  ASSERT_TRUE(world.shell->run_posted_until([&] { return world.capsule_states().size() == 3; }));
  EXPECT_EQ(world.capsule_texts().back(), "idle: Erro na tarefa de transcrição: pool sem memória");
  EXPECT_TRUE(log.contains("error|Erro na transcrição: Erro na tarefa de transcrição: pool sem memória"));
  EXPECT_THAT(world.desk->read(&test::Desk::deliveries), IsEmpty());
}

// The live pass's own rules over a snapshot.
TEST(LivePreview, WindowRules) {
  World world;
  const auto services = world.state->services;
  const engine::SpeechEngine engine = world.state->speech_engine;

  // The first is loud but one sample under the minimum of 12,800, which is 0.8 s at 16,000 samples
  // a second. The second is long but just under the level of 0.006; for a constant signal the
  // level is the sample's own value.
  EXPECT_FALSE(transcribe_live_window(*services, engine, std::vector<float>(12'799, 0.5f)));
  EXPECT_FALSE(transcribe_live_window(*services, engine, std::vector<float>(64'000, 0.0059f)));
  EXPECT_THAT(world.desk->read(&test::Desk::live_sizes), IsEmpty());

  // Both limits are met exactly here, so both are inclusive.
  const auto heard = transcribe_live_window(*services, engine, std::vector<float>(12'800, 0.006f));
  // Two layers: the outer one says whether there is anything to show, the inner holds a text or an
  // error.
  ASSERT_TRUE(heard && *heard);
  EXPECT_EQ(**heard, "parcial");

  // Ten seconds: quiet first 2 s, speech after; only the last 8 s are looked at, and they are
  // loud enough although the whole recording's level would be the same.
  std::vector<float> long_recording(160'000, 0.0f);
  // The window begins at 160,000 - 128,000 = 32,000, the one sample set to 0.25. Finding 0.25 as
  // the first sample below shows that the window is cut exactly there; the 0.01 after it keeps the
  // level above 0.006.
  for (size_t i = 32'000; i < long_recording.size(); ++i) long_recording[i] = i == 32'000 ? 0.25f : 0.01f;
  ASSERT_TRUE(transcribe_live_window(*services, engine, long_recording));
  EXPECT_EQ(world.desk->read(&test::Desk::live_sizes).back(), 128'000u);
  EXPECT_EQ(world.desk->read(&test::Desk::live_first_samples).back(), 0.25f);

  // A long silence before speech keeps the window's level, not the recording's.
  std::vector<float> quiet_end(160'000, 0.1f);
  // Loud for 2 s, then silent for 8 s. The window sees only the silence and is refused, although
  // the root mean square over all ten seconds would be about 0.045.
  std::fill(quiet_end.begin() + 32'000, quiet_end.end(), 0.0f);
  const size_t passes = world.desk->read(&test::Desk::live_sizes).size();
  EXPECT_FALSE(transcribe_live_window(*services, engine, quiet_end));
  EXPECT_EQ(world.desk->read(&test::Desk::live_sizes).size(), passes);

  {
    std::scoped_lock lock(world.desk->mutex);
    world.desk->live_text = TextResult(std::string("  \n"));
  }
  EXPECT_FALSE(transcribe_live_window(*services, engine, std::vector<float>(16'000, 0.1f)));
  {
    std::scoped_lock lock(world.desk->mutex);
    world.desk->live_text = std::nullopt;  // no Whisper file for the live preview
  }
  EXPECT_FALSE(transcribe_live_window(*services, engine, std::vector<float>(16'000, 0.1f)));
}

// The live line needs a Whisper file; with only a Parakeet package there is none, and the
// package is never handed to Whisper.
TEST(LivePreview, OnlyAParakeetPackageGivesNoLiveLine) {
  AppConfig config = test::ready_config();
  config.language = "en";
  config.preferred_model_id = "parakeet-ctc-0.6b";
  World world(config, false);
  test::write_parakeet_package(world.folders.models() / "parakeet-ctc-0.6b");
  EXPECT_FALSE(desktop_live_pass(world.state->speech_engine, std::vector<float>(16'000, 0.1f)));
  EXPECT_FALSE(world.state->speech_engine.live_model_slot->model);
}

TEST(LivePreview, TicksAskForTheTailAndEmitWhileCurrent) {
  World world;
  world.worker.set_samples(std::vector<float>(200'000, 0.1f));
  start_dictation(world.shell, world.state);
  world.shell->advance(449ms);
  EXPECT_THAT(world.worker.snapshot_tails(), IsEmpty());
  world.shell->advance(1ms);
  ASSERT_TRUE(world.shell->run_posted_until([&] { return world.chunks().size() == 1; }));
  EXPECT_THAT(world.chunks(), ElementsAre("parcial"));
  // 200,000 samples are recorded, but the tick asks for the tail alone; 128,000 reach the engine.
  EXPECT_THAT(world.worker.snapshot_tails(), ElementsAre(LIVE_WINDOW_SAMPLES));
  EXPECT_THAT(world.desk->read(&test::Desk::live_sizes), ElementsAre(128'000u));

  // The first tick waits 450 ms, the later ones 400 ms.
  world.shell->advance(400ms);
  ASSERT_TRUE(world.shell->run_posted_until([&] { return world.chunks().size() == 2; }));
  EXPECT_EQ(world.shell->events().back().payload, R"({"text":"parcial"})");
}

TEST(LivePreview, OnePassAtATimeAndNothingAfterStop) {
  World world;
  // Holds the live pass inside the engine until the test opens it, which makes ticks during a
  // running pass possible to arrange.
  world.desk->live_gate = std::make_shared<test::Gate>();
  world.worker.set_samples(std::vector<float>(32'000, 0.1f));
  // The preview of dictation 1, with its busy flag in the test's hands.
  ASSERT_TRUE(audio::start_capture(world.state->audio_commands));
  // start_capture takes no number, so the one that start_dictation would take is stored by hand.
  // The preview goes on only while dictation_seq equals its own dictation.
  world.state->dictation_seq->store(1);
  LivePreview preview{.app = world.shell, .state = world.state, .engine = world.state->speech_engine, .dictation = 1};
  const auto busy = preview.preview_busy;
  live_preview_loop(preview);
  world.shell->advance(450ms);
  // The pass runs on a worker; without this wait the ticks below might come before it is under
  // way.
  ASSERT_TRUE(test::wait_until([&] { return world.desk->live_running.load() == 1; }));
  // Ticks while the pass runs are skipped, not queued.
  for (int i = 0; i < 5; ++i) world.shell->advance(400ms);
  // Five more ticks and still one snapshot: the busy flag is looked at before the worker is asked
  // for audio.
  EXPECT_EQ(world.worker.snapshot_tails().size(), 1u);

  // The stop comes first and the gate opens after it, so the pass ends with a text for a dictation
  // that is over. That text has to be dropped.
  stop_dictation(world.shell, world.state);
  world.desk->live_gate->open();
  // Waiting for busy to fall matters: without it the empty list of chunks could just mean that the
  // pass is still running. The two states are transcribing and success, as no start_dictation
  // showed a recording.
  ASSERT_TRUE(world.shell->run_posted_until([&] { return !busy->load() && world.capsule_states().size() == 2; }));
  EXPECT_THAT(world.chunks(), IsEmpty());
  EXPECT_EQ(world.desk->live_overlaps.load(), 0);
  world.shell->advance(2000ms);
  EXPECT_EQ(world.worker.snapshot_tails().size(), 1u);  // the loop ended with the stop
  EXPECT_EQ(world.shell->pending_timers(), 1u);          // only the notice's reset is left
}

// A live pass still running when the test ends is over once its world is gone, and nothing left
// posted or pending keeps the shell, with workers that nobody joins, until the process exits.
TEST(LivePreview, AWorldEndsThePassesItStarted) {
  // Weak, so that looking does not keep the two alive; desk is shared, so that its counters can be
  // read after the world is gone.
  std::weak_ptr<test::FakeShell> shell;
  std::weak_ptr<AppState> state;
  std::shared_ptr<test::Desk> desk;
  {
    World world;
    desk = world.desk;
    // The test never opens this gate. Ending the held pass is left to the world's destruction,
    // which would otherwise wait for good or leave the pass behind.
    desk->live_gate = std::make_shared<test::Gate>();
    world.worker.set_samples(std::vector<float>(32'000, 0.1f));
    start_dictation(world.shell, world.state);
    world.shell->advance(450ms);
    ASSERT_TRUE(test::wait_until([&] { return desk->live_running.load() == 1; }));
    EXPECT_EQ(world.shell->pending_timers(), 1u);  // the next tick
    shell = world.shell;
    state = world.state;
  }
  // Checked without waiting: the pass must be over by the time the world's destructor returns.
  EXPECT_EQ(desk->live_running.load(), 0);
  EXPECT_TRUE(shell.expired());
  EXPECT_TRUE(state.expired());
}

TEST(LivePreview, ShortRecordingNeverEmits) {
  World world;
  world.worker.set_samples(std::vector<float>(12'000, 0.3f));
  start_dictation(world.shell, world.state);
  world.shell->advance(450ms);
  // The tick cannot know the length beforehand, so it asks for a snapshot; only then is the
  // recording found too short, with no engine pass.
  ASSERT_TRUE(test::wait_until([&] { return world.worker.snapshot_tails().size() == 1; }));
  stop_dictation(world.shell, world.state);
  ASSERT_TRUE(world.shell->run_posted_until([&] { return world.capsule_states().size() == 3; }));
  // Lets a late chunk arrive before its absence is checked.
  world.shell->run_posted();
  EXPECT_THAT(world.chunks(), IsEmpty());
  EXPECT_THAT(world.desk->read(&test::Desk::live_sizes), IsEmpty());
}

}  // namespace
}  // namespace parlivo
