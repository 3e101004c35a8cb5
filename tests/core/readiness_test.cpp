/*
 * Checks how the program decides whether it can dictate and what the tray says about it.
 * readiness_flags gathers a Readiness from the state's flags, the config, the permission list and
 * the model files on disk; choose_tray_status and refusal_reason then turn that value into a
 * status or a refusal, each with its text. The first tests edit a Readiness by hand and need no
 * state. Those on the ReadinessFlags fixture change one state and a real temporary folder step by
 * step, so the order of the steps within a test matters.
 */
#include "core/readiness.h"

#include "bridge_fixtures.h"
#include "core/dictation.h"
#include "engine/resolution.h"
#include "model_fixtures.h"

#include <random>

#include <gtest/gtest.h>

namespace parlivo {
namespace {

using test::UserFolders;
using test::write_whisper_file;

// The starting point for the table below: nothing is wrong, so whatever status a case gets comes
// from its own change. microphone_fault is not named and keeps its default.
Readiness all_ready() {
  return {.onboarding_complete = true,
          .microphone_usable = true,
          .key_permission_skipped = false,
          .recording = false,
          .model_state = ModelState::Ready,
          .listener_state = ListenerState::Registered};
}

// The rules are no plain ranking of single flags. Recording wins over unfinished setup, unfinished
// setup wins over an unusable microphone, and an unusable microphone wins over recording.
// Listening therefore has to depend on the microphone and the model as well as on the recording
// flag, and moving one rule up or down can break a pair that looks unrelated.
TEST(TrayStatusChoice, FirstRuleThatAppliesWins) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing; the commas in their
    // bodies join several assignments into one statement.
    void (*change)(Readiness&);
    TrayStatus expected;
  };
  // The microphone's fault only refines the message: a missing input device has a status of its
  // own, while a lost sound server and the default fault both give MicrophoneOff. The later cases
  // fix the order microphone, model, listener, and put a listener that is still starting before a
  // skipped key permission.
  const Case cases[] = {
      {"all ready", [](Readiness&) {}, TrayStatus::Ready},
      {"recording", [](Readiness& r) { r.recording = true; }, TrayStatus::Listening},
      {"recording wins over unfinished setup",
       [](Readiness& r) { r.recording = true, r.onboarding_complete = false; }, TrayStatus::Listening},
      {"recording without a usable microphone",
       [](Readiness& r) { r.recording = true, r.microphone_usable = false; }, TrayStatus::MicrophoneOff},
      {"recording with an invalid model",
       [](Readiness& r) { r.recording = true, r.model_state = ModelState::Invalid; }, TrayStatus::ModelInvalid},
      {"setup before microphone and model",
       [](Readiness& r) { r.onboarding_complete = false, r.microphone_usable = false, r.model_state = ModelState::Missing; },
       TrayStatus::SetupIncomplete},
      {"no input device",
       [](Readiness& r) { r.microphone_usable = false, r.microphone_fault = MicrophoneFault::NoInputDevice; },
       TrayStatus::NoInputDevice},
      {"sound server gone",
       [](Readiness& r) { r.microphone_usable = false, r.microphone_fault = MicrophoneFault::SoundServerGone; },
       TrayStatus::MicrophoneOff},
      {"microphone before model",
       [](Readiness& r) { r.microphone_usable = false, r.model_state = ModelState::Missing; }, TrayStatus::MicrophoneOff},
      {"model missing", [](Readiness& r) { r.model_state = ModelState::Missing; }, TrayStatus::ModelMissing},
      {"models folder unusable", [](Readiness& r) { r.model_state = ModelState::FolderUnusable; },
       TrayStatus::ModelsFolderUnusable},
      {"model invalid before the listener",
       [](Readiness& r) { r.model_state = ModelState::Invalid, r.listener_state = ListenerState::Stopped; },
       TrayStatus::ModelInvalid},
      {"listener starting", [](Readiness& r) { r.listener_state = ListenerState::Starting; }, TrayStatus::RegisteringKey},
      {"starting wins over a skipped key permission",
       [](Readiness& r) { r.listener_state = ListenerState::Starting, r.key_permission_skipped = true; },
       TrayStatus::RegisteringKey},
      {"no listener, key permission skipped",
       [](Readiness& r) { r.listener_state = ListenerState::Stopped, r.key_permission_skipped = true; },
       TrayStatus::RecordByMenu},
      {"no listener", [](Readiness& r) { r.listener_state = ListenerState::Stopped; }, TrayStatus::KeyUnavailable},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so that one case's change does not reach the next.
    Readiness readiness = all_ready();
    c.change(readiness);
    EXPECT_EQ(choose_tray_status(readiness), c.expected) << c.what;
  }
}

TEST(TrayStatusChoice, TextsOfEveryCode) {
  EXPECT_EQ(tray_status_label(TrayStatus::None), "");
  EXPECT_EQ(tray_status_label(TrayStatus::Listening), "Parlivo: Ouvindo…");
  EXPECT_EQ(tray_status_label(TrayStatus::RegisteringKey), "Parlivo: Registrando a tecla…");
  EXPECT_EQ(tray_status_label(TrayStatus::Ready), "Parlivo: Pronto");
  EXPECT_EQ(tray_status_explanation(TrayStatus::RecordByMenu), "A tecla de ditar foi pulada. Use Gravar / Parar neste menu.");
  // The tray says what a refused start says.
  EXPECT_EQ(tray_status_label(TrayStatus::ModelsFolderUnusable), "Parlivo: Pasta de modelos indisponível");
  // Compared with the refusal's own Portuguese text and not with a literal, so rewording one of
  // the two without the other fails here.
  EXPECT_EQ(tray_status_explanation(TrayStatus::ModelsFolderUnusable), refusal_text(Refusal::ModelsFolderUnusable, "pt"));
  EXPECT_EQ(tray_status_label(TrayStatus::NoInputDevice), "Parlivo: Nenhum microfone");
  EXPECT_EQ(tray_status_explanation(TrayStatus::NoInputDevice), refusal_text(Refusal::NoInputDevice, "pt"));
  // Goes through the codes by number, so a status added after 11 is not checked until this bound
  // is raised. None is outside the range, as its label is empty and has no prefix.
  for (int code = 1; code <= 11; ++code) {
    const auto status = static_cast<TrayStatus>(code);
    EXPECT_TRUE(tray_status_label(status).starts_with("Parlivo: ")) << code;
    EXPECT_FALSE(tray_status_explanation(status).empty()) << code;
  }
}

TEST(TrayStatusChoice, KeyUnavailableNoticeLanguage) {
  // A language counts as Portuguese in either letter case and with a region after "-" or "_". A
  // leading space is not trimmed, and the empty string and "multi" get the other text.
  const std::pair<const char*, bool> cases[] = {
      {"pt", true}, {"pt-BR", true}, {"PT_br", true}, {"en", false}, {"multi", false}, {"", false}, {" pt", false}};
  for (const auto& [language, portuguese] : cases) {
    EXPECT_EQ(key_unavailable_notice(language).starts_with("A tecla de ditar não está registrada."), portuguese)
        << '"' << language << '"';
  }
}

// Uses a bare AppState without make_app_state, so the constructor fills in by hand what
// readiness_flags reads from the audio side and the speech engine.
class ReadinessFlags : public ::testing::Test {
 protected:
  ReadinessFlags() {
    // The flag is reached through a pointer, and the tests store to it, so it has to exist before
    // the first of them runs.
    state_.recording = std::make_shared<std::atomic<bool>>(false);
    state_.speech_engine.models_dir = folders_.models();
    std::filesystem::create_directories(folders_.models());
    config_.onboarding_complete = true;
  }
  // Comes before state_, so the folder outlives the state that points into it.
  UserFolders folders_;
  AppState state_;
  AppConfig config_;
};

TEST_F(ReadinessFlags, PermissionsConfigAndFlags) {
  const std::vector<PermissionStatus> granted = {{"microphone", PermissionState::Granted, true}};
  // The accessibility entry is granted and stands first, so a lookup that took the first entry, or
  // any granted one, would wrongly find the microphone usable.
  const std::vector<PermissionStatus> denied = {{"accessibility", PermissionState::Granted, true},
                                                {"microphone", PermissionState::Denied, true}};
  const std::vector<PermissionStatus> not_required = {{"microphone", PermissionState::NotRequired, false}};

  EXPECT_TRUE(readiness_flags(state_, config_, granted).microphone_usable);
  // A system that asks for no microphone permission counts as granted; a list without a microphone
  // entry, two lines down, counts as unusable.
  EXPECT_TRUE(readiness_flags(state_, config_, not_required).microphone_usable);
  EXPECT_FALSE(readiness_flags(state_, config_, denied).microphone_usable);
  EXPECT_FALSE(readiness_flags(state_, config_, {}).microphone_usable);

  EXPECT_FALSE(readiness_flags(state_, config_, granted).key_permission_skipped);
  config_.skipped_permissions = {"microphone", "input_monitoring"};
  EXPECT_TRUE(readiness_flags(state_, config_, granted).key_permission_skipped);
  // The skipped name is compared exactly: with capitals it is not the key permission, and the flag
  // goes back to false.
  config_.skipped_permissions = {"Input_Monitoring"};
  EXPECT_FALSE(readiness_flags(state_, config_, granted).key_permission_skipped);

  // Two flags make three states: neither set is Stopped, running alone is Starting, and a
  // registered key is Registered. The last step clears listener_running and still expects
  // Registered, so the registered flag is looked at first.
  EXPECT_EQ(readiness_flags(state_, config_, granted).listener_state, ListenerState::Stopped);
  state_.listener_running->store(true);
  EXPECT_EQ(readiness_flags(state_, config_, granted).listener_state, ListenerState::Starting);
  state_.key_registered->store(true);
  EXPECT_EQ(readiness_flags(state_, config_, granted).listener_state, ListenerState::Registered);
  state_.listener_running->store(false);
  EXPECT_EQ(readiness_flags(state_, config_, granted).listener_state, ListenerState::Registered);

  state_.recording->store(true);
  const Readiness readiness = readiness_flags(state_, config_, granted);
  EXPECT_TRUE(readiness.recording);
  EXPECT_TRUE(readiness.onboarding_complete);
}

// The cause of an unusable microphone, asked of the state's services only when it is unusable.
TEST_F(ReadinessFlags, MicrophoneFaultTellsWhatIsMissing) {
  const std::vector<PermissionStatus> granted = {{"microphone", PermissionState::Granted, true}};
  const std::vector<PermissionStatus> denied = {{"microphone", PermissionState::Denied, true}};
  // The lambdas below hold references to these locals, so flipping one between two calls changes
  // the next answer without building new services. They must not be called once the test body has
  // ended.
  bool server = true, device = true;
  int asked = 0;
  DictationServices services;
  // The comma counts the question and then returns the answer, which lets the test prove that a
  // usable microphone asks nothing.
  services.sound_server_answers = [&] { return ++asked, server; };
  services.input_device_listed = [&] { return ++asked, device; };
  state_.services = std::make_shared<const DictationServices>(services);

  EXPECT_EQ(readiness_flags(state_, config_, granted).microphone_fault, MicrophoneFault::None);
  EXPECT_EQ(asked, 0);
  // Both probes answer well while the permission is denied, so the fault has no more exact cause
  // than Unusable.
  EXPECT_EQ(readiness_flags(state_, config_, denied).microphone_fault, MicrophoneFault::Unusable);
  device = false;
  EXPECT_EQ(readiness_flags(state_, config_, denied).microphone_fault, MicrophoneFault::NoInputDevice);
  // The device is still missing at this point, so SoundServerGone shows that the server's answer
  // takes precedence: without a server a device list says nothing.
  server = false;
  EXPECT_EQ(readiness_flags(state_, config_, denied).microphone_fault, MicrophoneFault::SoundServerGone);
}

TEST_F(ReadinessFlags, ModelStateFollowsResolutionAndValidation) {
  const std::vector<PermissionStatus> granted = {{"microphone", PermissionState::Granted, true}};
  EXPECT_EQ(readiness_flags(state_, config_, granted).model_state, ModelState::Missing);

  // Present but too small to be a model: resolves, fails validation.
  write_whisper_file(folders_.models() / "ggml-small.bin", 4096);
  EXPECT_EQ(readiness_flags(state_, config_, granted).model_state, ModelState::Invalid);

  // Written over the same path that was invalid a moment ago, so a verdict remembered by path
  // alone would fail the next check.
  write_whisper_file(folders_.models() / "ggml-small.bin");
  EXPECT_EQ(readiness_flags(state_, config_, granted).model_state, ModelState::Ready);

  // The right start and size, but a layout whisper.cpp would be refused: no installed model.
  write_whisper_file(folders_.models() / "ggml-small.bin", 2 << 20, std::string("lmgg\0\0\0\0", 8));
  // The size, 2 << 20 bytes or 2 MiB, is not what fails here. The length 8 given with the literal
  // keeps its zero bytes, which a string built from the pointer alone would drop at the first one.
  EXPECT_EQ(readiness_flags(state_, config_, granted).model_state, ModelState::Invalid);
}

TEST_F(ReadinessFlags, ModelsFolderThatCannotBeUsed) {
  const std::vector<PermissionStatus> granted = {{"microphone", PermissionState::Granted, true}};
  std::filesystem::remove_all(folders_.models());
  EXPECT_EQ(readiness_flags(state_, config_, granted).model_state, ModelState::Missing) << "made by the next download";

  // A regular file now stands where the folder should be, so no download could create it; that
  // separates this case from the missing folder above.
  test::write_file(folders_.models(), "x");
  EXPECT_EQ(readiness_flags(state_, config_, granted).model_state, ModelState::FolderUnusable);
  EXPECT_EQ(choose_tray_status(readiness_flags(state_, config_, granted)), TrayStatus::ModelsFolderUnusable);

  std::filesystem::remove(folders_.models());
  std::filesystem::create_directories(folders_.models());
  // Read and search without write: the folder can be listed, but no model can be put into it.
  std::filesystem::permissions(folders_.models(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  test::ObeyFilePermissions obey;
  // A privileged user passes over permission bits, so the two checks run only when the helper
  // reports that they are in force.
  if (obey.active()) {
    EXPECT_EQ(readiness_flags(state_, config_, granted).model_state, ModelState::FolderUnusable) << "not writable";
    EXPECT_EQ(choose_tray_status(readiness_flags(state_, config_, granted)), TrayStatus::ModelsFolderUnusable);
  }
  // Gives the write permission back so the folder can be changed and removed again. The checks
  // above are EXPECT and not ASSERT, so a failure among them still reaches this line.
  std::filesystem::permissions(folders_.models(), std::filesystem::perms::owner_all);
}

// Bytes that no loader reads as its file, of the file's own size.
void overwrite_with_noise(const std::filesystem::path& file) {
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(7);
  // The size is read before the file is overwritten. Keeping it matters: a file of another size
  // could be reported as incomplete before its content is looked at.
  std::string noise(std::filesystem::file_size(file), '\0');
  for (char& byte : noise) byte = static_cast<char>(random());
  test::write_file(file, noise);
}

// A package that is there but cannot be used needs a download as much as a damaged Whisper file:
// invalid, not missing. Each case damages the designed package (TDT layout, "pt") or the CTC
// package of the fixtures ("en", chosen in the settings).
TEST_F(ReadinessFlags, PackageThatIsThereButUnusableIsInvalid) {
  namespace fs = std::filesystem;
  const std::vector<PermissionStatus> granted = {{"microphone", PermissionState::Granted, true}};
  struct Case {
    const char* what;
    const char* package;
    void (*damage)(const fs::path&);
    const char* validation;  // the start of validate_model_path's text
  };
  // Two kinds of damage with two texts. A file that is missing or cut short makes the package
  // incomplete, while a file with the wrong content makes it damaged, and the text then names that
  // file.
  const Case cases[] = {
      {"a file missing", "zivar-adoraz-eri", [](const fs::path& p) { fs::remove(p / "vocab.txt"); },
       "O pacote Parakeet está incompleto."},
      {"a file cut short", "zivar-adoraz-eri",
       [](const fs::path& p) { fs::resize_file(p / "encoder-model.onnx.data", 1000); }, "O pacote Parakeet está incompleto."},
      {"noise in the encoder", "zivar-adoraz-eri", [](const fs::path& p) { overwrite_with_noise(p / "encoder-model.onnx"); },
       "O pacote Parakeet está danificado: encoder-model.onnx: "},
      {"noise in the vocabulary", "zivar-adoraz-eri", [](const fs::path& p) { overwrite_with_noise(p / "vocab.txt"); },
       "O pacote Parakeet está danificado: vocab.txt: "},
      {"noise in model.onnx", "parakeet-ctc-0.6b", [](const fs::path& p) { overwrite_with_noise(p / "model.onnx"); },
       "O pacote Parakeet está danificado: model.onnx: "},
      {"a tokenizer of garbage", "parakeet-ctc-0.6b",
       [](const fs::path& p) { test::write_file(p / "tokenizer.json", std::string(412'363, '#')); },
       "O pacote Parakeet está danificado: tokenizer.json: "},
  };
  for (const Case& c : cases) {
    const fs::path package = folders_.models() / c.package;
    const bool ctc = std::string_view(c.package) == "parakeet-ctc-0.6b";
    // Both settings are written for each case, because the state is shared and the previous case
    // may have chosen the other package.
    state_.speech_engine.language->set(ctc ? "en" : "pt");
    state_.speech_engine.preferred_model->set(ctc ? "parakeet-ctc-0.6b" : "");
    if (ctc) test::write_parakeet_package(package);
    else ASSERT_TRUE(test::install_designed_package(folders_.models()));
    // The package has to be Ready before the damage, or the Invalid below could come from a bad
    // fixture. ASSERT ends the whole test here, as the later checks would mean nothing.
    ASSERT_EQ(readiness_flags(state_, config_, granted).model_state, ModelState::Ready) << c.what;

    c.damage(package);
    // error_or("") turns a successful validation into an empty string, which starts with none of
    // the expected texts, so a package that passes fails this check.
    EXPECT_TRUE(engine::validate_model_path(package).error_or("").starts_with(c.validation))
        << c.what << ": " << engine::validate_model_path(package).error_or("");
    const Readiness readiness = readiness_flags(state_, config_, granted);
    EXPECT_EQ(readiness.model_state, ModelState::Invalid) << c.what;
    EXPECT_EQ(choose_tray_status(readiness), TrayStatus::ModelInvalid) << c.what;
    // The refusal of a start and the tray status come from the same Readiness and have to name the
    // same cause.
    EXPECT_EQ(refusal_reason(readiness), Refusal::ModelInvalid) << c.what;

    // While a download fills the folder its missing files are no damage.
    if (!engine::parakeet_package_complete(package)) {
      // With the package's name among the downloads, the same folder that was Invalid a few lines
      // up counts as Missing.
      state_.speech_engine.model_caches->downloads.lock()->insert(c.package);
      EXPECT_EQ(readiness_flags(state_, config_, granted).model_state, ModelState::Missing) << c.what;
      // Taken out again so that the next case does not find a download under way.
      state_.speech_engine.model_caches->downloads.lock()->clear();
    }
    // The next case may install the same package, and it has to start from whole files and not
    // from this case's damaged ones.
    fs::remove_all(package);
  }
}

}  // namespace
}  // namespace parlivo
