// The setup status: its JSON form byte for byte, the recommended model and its substitutes, the
// tray label table, and first run versus repair, with models folders made by the test.

#include "bridge_fixtures.h"
#include "core/readiness.h"
#include "core/setup_status.h"
#include "engine/catalog.h"
#include "engine/discovery.h"
#include "engine/recommendation.h"
#include "engine/resolution.h"
#include "pulse_server.h"

#include <gtest/gtest.h>

namespace parlivo {
namespace {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;
using test::CommandHarness;

// Returns a copy, so a test can set marks or is_downloaded on it and the catalogue stays as it
// was.
engine::ModelCatalogEntry catalog_entry(std::string_view model_id) {
  for (auto& entry : engine::model_catalog())
    if (entry.model_id == model_id) return entry;
  // ADD_FAILURE rather than ASSERT, which can't be used in a function that returns a value; an
  // unknown id fails the test and goes on with an empty entry.
  ADD_FAILURE() << model_id;
  return {};
}

// Builds the models list a status should carry without looking at the disk: the tier sets the
// marks, then is_downloaded is overwritten from the filenames in installed. The names must match
// the catalogue's exactly, or the entry counts as missing.
std::vector<engine::ModelCatalogEntry> marked_catalog(bool limited, const std::vector<std::string>& installed) {
  auto entries = engine::model_catalog();
  engine::mark_recommended_models(entries, limited);
  for (auto& entry : entries) entry.is_downloaded = std::ranges::contains(installed, entry.filename);
  return entries;
}

TEST(SetupStatus, FreshInstallAnswersEveryKeyInOrder) {
  // Pins the tier so that the pick doesn't depend on the machine running the test. Tier and sound
  // server are declared before the harness, so they outlive it when the test ends.
  test::ScopedEnv tier("PARLIVO_TEST_DEVICE_TIER", "capable");
  test::NoSoundServer no_sound;
  CommandHarness world;
  const auto answer = world.invoke("get_setup_status");
  ASSERT_TRUE(answer.ok) << answer.json;

  // Marked by hand instead of taken from marked_catalog, so the expected pick doesn't rest on the
  // marking function: on a capable tier the turbo model serves "pt" and "multi".
  engine::ModelCatalogEntry recommended = catalog_entry("whisper-large-v3-turbo");
  recommended.is_recommended = true;
  recommended.recommended_for = {"pt", "multi"};
  // The nested config and models go through their own serializers, so the text spelled out here
  // fixes just the status's own keys, their order and the absence of blanks. The microphone is
  // "denied" because no sound server answers.
  const std::string expected =
      R"({"onboarding_complete":false,"repair":false,"platform":"linux","device_tier":"capable",)"
      R"("permissions":[{"id":"microphone","state":"denied","required":true}],"config":)" +
      serialize_app_config(AppConfig{}) + R"(,"recommended":)" + engine::serialize_model_catalog_entry(recommended) +
      R"(,"models":)" + engine::serialize_model_catalog(marked_catalog(false, {})) +
      R"(,"model_ready":false,"active_model_filename":null,"listener_running":false,"can_record":false,)"
      R"("can_paste":true,"tray_label":"Parlivo: Configuração incompleta"})";
  EXPECT_EQ(answer.json, expected);
  // The poll started the listener and refreshed the tray.
  EXPECT_EQ(world.state->listener_generation.load(), 1u);  // one listener started
  EXPECT_EQ(world.state->tray_status.load(), static_cast<uint8_t>(TrayStatus::SetupIncomplete));
}

// One row: the tier, language and files on disk, then what the status should offer. A row where
// downloaded is true and marked is false is a substitute standing in for the tier's pick.
struct RecommendationCase {
  std::string name;
  std::string tier;
  std::string language;
  std::vector<std::string> installed;  // Whisper files written in the models folder
  std::string recommended_id;
  bool downloaded;
  bool marked;  // the recommendation marks of the marked catalogue
  // Filename of the model in use, or nullopt when the status should say null; model_ready is
  // expected to be true exactly when this is set.
  std::optional<std::string> active;
};

// Example: on "capable" with "pt" the pick is turbo. With just ggml-small.bin on disk, small is
// offered as downloaded but unmarked, and becomes the active model. On "limited" small is itself
// the pick, so the same file gives a marked entry. With just tiny on disk, turbo stays on offer,
// not downloaded, and no model is active.
TEST(SetupStatus, RecommendedModelAndItsInstalledSubstitutes) {
  test::NoSoundServer no_sound;
  const std::vector<RecommendationCase> cases = {
      {"nothing installed", "capable", "pt", {}, "whisper-large-v3-turbo", false, true, std::nullopt},
      {"recommendation installed", "capable", "pt", {"ggml-large-v3-turbo.bin"}, "whisper-large-v3-turbo", true, true,
       "ggml-large-v3-turbo.bin"},
      {"small stands in", "capable", "pt", {"ggml-small.bin"}, "whisper-small", true, false, "ggml-small.bin"},
      {"tier's pick first", "limited", "pt", {"ggml-base.bin", "ggml-small.bin"}, "whisper-small", true, true,
       "ggml-small.bin"},
      {"preference list order", "capable", "pt", {"ggml-base.bin", "ggml-small.bin"}, "whisper-small", true, false,
       "ggml-small.bin"},
      {"tiny is never offered", "capable", "pt", {"ggml-tiny.bin"}, "whisper-large-v3-turbo", false, true, std::nullopt},
      {"tiny skipped for the next", "capable", "pt", {"ggml-tiny.bin", "ggml-base.bin"}, "whisper-base", true, false,
       "ggml-base.bin"},
      {"english limited", "limited", "en", {"ggml-base.en.bin"}, "whisper-base-en", true, true, "ggml-base.en.bin"},
      {"english capable with base only", "capable", "en", {"ggml-base.en.bin"}, "whisper-base-en", true, false,
       "ggml-base.en.bin"},
      {"english model not for portuguese", "capable", "pt", {"ggml-small.en.bin"}, "whisper-large-v3-turbo", false, true,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedEnv tier("PARLIVO_TEST_DEVICE_TIER", c.tier);
    AppConfig config;
    config.language = c.language;
    // A new harness for each row gives it an empty models folder, so files from one row can't act
    // as substitutes in the next.
    CommandHarness world(config);
    // Written before the status is asked for, since the answer depends on what lies in the folder
    // at that moment.
    for (const auto& file : c.installed) test::write_whisper_file(world.folders.models() / file);
    const json status = test::value_of(world.invoke("get_setup_status"));
    const json& recommended = status["recommended"];
    EXPECT_EQ(recommended["model_id"], c.recommended_id);
    EXPECT_EQ(recommended["is_downloaded"], c.downloaded);
    EXPECT_EQ(recommended["is_recommended"], c.marked);
    // The two marks go together: an entry that isn't recommended must also carry an empty
    // recommended_for.
    EXPECT_EQ(recommended["recommended_for"].empty(), !c.marked);
    // Both branches are wrapped in json so that the conditional has one type; a missing model must
    // be null, not an empty string.
    EXPECT_EQ(status["active_model_filename"], c.active ? json(*c.active) : json(nullptr));
    EXPECT_EQ(status["model_ready"], c.active.has_value());
    // The models list keeps the tier's marks whatever stands in.
    EXPECT_EQ(status["models"].dump(), engine::serialize_model_catalog(marked_catalog(c.tier == "limited", c.installed)));
  }
}

// Compares the whole substitute entry, not single fields: a plain catalogue copy with
// is_downloaded set must match to the byte, so a leftover mark or language fails.
TEST(SetupStatus, SmallStandsInWithoutMarksWhileTheCatalogueKeepsThem) {
  test::ScopedEnv tier("PARLIVO_TEST_DEVICE_TIER", "capable");
  test::NoSoundServer no_sound;
  CommandHarness world;
  test::write_whisper_file(world.folders.models() / "ggml-small.bin");
  const json status = test::value_of(world.invoke("get_setup_status"));
  engine::ModelCatalogEntry small = catalog_entry("whisper-small");
  small.is_downloaded = true;
  EXPECT_EQ(status["recommended"].dump(), engine::serialize_model_catalog_entry(small));
  for (const json& entry : status["models"]) {
    if (entry["model_id"] == "whisper-small") {
      EXPECT_FALSE(entry["is_recommended"]);
    }
    if (entry["model_id"] == "whisper-large-v3-turbo") {
      // The outer parentheses keep the macro from splitting the braces at the comma. The braces
      // make a JSON array of two strings.
      EXPECT_EQ(entry["recommended_for"], (json{"pt", "multi"}));
    }
  }
}

// Each block has its own harness, so a model found in one can't satisfy the next.
TEST(SetupStatus, PackagesAndTheHuggingFaceCacheAreFoundBeforeTheLook) {
  test::ScopedEnv tier("PARLIVO_TEST_DEVICE_TIER", "capable");
  test::NoSoundServer no_sound;
  {
    CommandHarness world;
    test::write_parakeet_package(world.folders.models() / "parakeet-tdt-0.6b-v3");
    const json status = test::value_of(world.invoke("get_setup_status"));
    EXPECT_EQ(status["recommended"]["model_id"], "parakeet-tdt-0.6b-v3");
    EXPECT_EQ(status["active_model_filename"], "parakeet-tdt-0.6b-v3");
  }
  {
    CommandHarness world;
    // With this extra argument the package isn't accepted as a model: the folder exists under the
    // same name, yet the tier's pick comes back as not downloaded.
    test::write_parakeet_package(world.folders.models() / "parakeet-tdt-0.6b-v3", "vocab.txt");
    const json status = test::value_of(world.invoke("get_setup_status"));
    EXPECT_EQ(status["recommended"]["model_id"], "whisper-large-v3-turbo");
    EXPECT_FALSE(status["recommended"]["is_downloaded"]);
  }
  {
    CommandHarness world;
    // Set after the harness because the path lies under its root, and undone before that root goes
    // away.
    test::ScopedEnv hf_home("HF_HOME", (world.folders.root() / "hf").string());
    // The cache keeps content under blobs and names under snapshots. The blob "cafe" has no
    // telling name, so the model can be recognised just by the link that points to it.
    const fs::path repo = world.folders.root() / "hf" / "hub" / "models--someone--whisper";
    test::write_whisper_file(repo / "blobs" / "cafe");
    fs::create_directories(repo / "snapshots" / "f00d");
    // A relative target is resolved from the link's own folder: two steps up from snapshots/f00d
    // is the repo, then blobs/cafe.
    fs::create_symlink("../../blobs/cafe", repo / "snapshots" / "f00d" / "ggml-small.bin");
    // HF_HOME changed after the engine was made, so a scan kept from before must not answer for
    // the new folder.
    engine::invalidate_scan_cache(*world.state->speech_engine.model_caches);
    const json status = test::value_of(world.invoke("get_setup_status"));
    EXPECT_EQ(status["recommended"]["model_id"], "whisper-small");
    EXPECT_TRUE(status["recommended"]["is_downloaded"]);
    // Asking for the status also brings the cached model into the models folder; the check follows
    // links, so it holds for a file or a link to one.
    EXPECT_TRUE(fs::is_regular_file(world.folders.models() / "ggml-small.bin"));
  }
}

// On the limited tier English picks base.en and Portuguese picks small. With just small on disk,
// the engine's pick is missing and the settings' pick takes its place.
TEST(SetupStatus, EngineLanguageDecidesTheRecommendationAndSettingsTheSubstitute) {
  test::ScopedEnv tier("PARLIVO_TEST_DEVICE_TIER", "limited");
  test::NoSoundServer no_sound;
  AppConfig config;
  config.language = "en";
  CommandHarness world(config);
  // The stored settings now say Portuguese; the engine still works in English.
  world.state->config->lock()->language = "pt";
  test::write_whisper_file(world.folders.models() / "ggml-small.bin");
  const json status = test::value_of(world.invoke("get_setup_status"));
  // The recommendation for English (base.en) is missing; the settings' pick for Portuguese is in.
  EXPECT_EQ(status["recommended"]["model_id"], "whisper-small");
  EXPECT_TRUE(status["recommended"]["is_downloaded"]);
  // Small is the limited tier's pick for Portuguese, but here it replaces the engine's English
  // pick, so it is reported without marks.
  EXPECT_FALSE(status["recommended"]["is_recommended"]);
}

// One state of the program and the label it must give. The number opening each name is the rule's
// rank: where several apply, the lower one wins, so a denied microphone is named before a missing
// model.
struct LabelCase {
  std::string name;
  bool onboarding_complete;
  bool recording;
  std::string model;  // "", "valid" or "invalid"
  bool listener_running;
  bool key_registered;
  std::vector<std::string> skipped;
  std::string label;
  bool can_record;
};

// The caller must already have set up the sound server that microphone describes; this function
// just checks against it. Flags are set on the state by hand, so no real recording or key listener
// is needed.
void check_labels(const std::vector<LabelCase>& cases, bool microphone) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppConfig config;
    config.onboarding_complete = c.onboarding_complete;
    config.skipped_permissions = c.skipped;
    CommandHarness world(config);
    if (c.model == "valid") test::write_whisper_file(world.folders.models() / "ggml-small.bin");
    // Same name and size as the valid file, but begun with "RIFF": the file is found and still
    // doesn't count as ready.
    if (c.model == "invalid") test::write_whisper_file(world.folders.models() / "ggml-small.bin", test::VALID_WHISPER_SIZE, "RIFF");
    world.state->recording = std::make_shared<std::atomic<bool>>(c.recording);
    world.state->listener_running->store(c.listener_running);
    world.state->key_registered->store(c.key_registered);
    // Calls the builder directly, because the get_setup_status command also starts a listener when
    // none runs, which could disturb the flags set above.
    const SetupStatus status = build_setup_status(*world.state);
    EXPECT_EQ(status.tray_label, c.label);
    EXPECT_EQ(status.model_ready, c.model == "valid");
    // The status reports whether the key is registered, not whether the listener runs: in "7
    // registering" the listener runs without a key, and the answer is false.
    EXPECT_EQ(status.listener_running, c.key_registered);
    // Recording doesn't depend on the key: rows 8 and 9 have none and can still record from the
    // menu. It does need finished onboarding, a valid model, a microphone and no recording under
    // way.
    EXPECT_EQ(status.can_record, c.can_record);
    EXPECT_EQ(status.permissions.front().state, microphone ? PermissionState::Granted : PermissionState::Denied);
    EXPECT_TRUE(status.can_paste);
  }
}

TEST(SetupStatus, TrayLabelTableWithAMicrophone) {
  test::ScopedEnv tier("PARLIVO_TEST_DEVICE_TIER", "limited");
  test::PulseServer microphone;
  // Rows 6 to 9 share a finished onboarding and a valid model and differ in the listener, key and
  // skipped flags. "input_monitoring" in skipped is what turns row 9's unavailable key into row
  // 8's menu hint.
  check_labels(
      {
          {"1 recording", false, true, "valid", false, false, {}, "Parlivo: Ouvindo…", false},
          {"1 needs a ready model", false, true, "invalid", false, false, {}, "Parlivo: Configuração incompleta", false},
          {"2 onboarding", false, false, "valid", false, true, {}, "Parlivo: Configuração incompleta", false},
          {"4 no model", true, false, "", false, true, {}, "Parlivo: Falta o modelo de voz", false},
          {"5 invalid model", true, false, "invalid", false, true, {}, "Parlivo: Modelo de voz inválido", false},
          {"6 ready", true, false, "valid", true, true, {}, "Parlivo: Pronto", true},
          {"7 registering", true, false, "valid", true, false, {}, "Parlivo: Registrando a tecla…", true},
          {"8 key skipped", true, false, "valid", false, false, {"input_monitoring"}, "Parlivo: Grave pelo menu", true},
          {"9 key unavailable", true, false, "valid", false, false, {}, "Parlivo: Tecla de ditar indisponível", true},
      },
      true);
}

TEST(SetupStatus, TrayLabelTableWithoutAMicrophone) {
  test::ScopedEnv tier("PARLIVO_TEST_DEVICE_TIER", "limited");
  test::NoSoundServer no_sound;
  // The recording flag alone doesn't give the listening label: in the first row it is set, but the
  // denied microphone lets the onboarding rule decide.
  check_labels(
      {
          {"1 needs a microphone", false, true, "valid", false, false, {}, "Parlivo: Configuração incompleta", false},
          {"3 microphone off", true, false, "valid", false, true, {}, "Parlivo: Microfone desligado", false},
          {"3 before the model", true, false, "", false, true, {}, "Parlivo: Microfone desligado", false},
      },
      false);
}

TEST(SetupStatus, RepairOnlyAfterOnboardingAndUnlessSkipped) {
  test::NoSoundServer no_sound;
  struct Case {
    bool onboarding_complete;
    std::vector<std::string> skipped;
    bool repair;
  };
  // Ids are compared with case: "Microphone" skips nothing, so repair stays true.
  for (const auto& c : std::vector<Case>{{true, {}, true}, {true, {"microphone"}, false}, {true, {"Microphone"}, true},
                                         {false, {}, false}}) {
    AppConfig config;
    config.onboarding_complete = c.onboarding_complete;
    config.skipped_permissions = c.skipped;
    CommandHarness world(config);
    const json status = test::value_of(world.invoke("get_setup_status"));
    EXPECT_EQ(status["repair"], c.repair) << c.onboarding_complete << " " << json(c.skipped).dump();
    EXPECT_FALSE(status["can_record"]);
    // Skipping the microphone silences repair but not the tray, which still says it is off once
    // onboarding is done.
    EXPECT_EQ(status["tray_label"], c.onboarding_complete ? "Parlivo: Microfone desligado" : "Parlivo: Configuração incompleta");
  }
}

// The model is missing here and repair is still false, so a missing model alone doesn't call for
// repair; the tray names it instead.
TEST(SetupStatus, GrantedMicrophoneIsNoRepair) {
  test::PulseServer microphone;
  AppConfig config;
  config.onboarding_complete = true;
  CommandHarness world(config);
  const json status = test::value_of(world.invoke("get_setup_status"));
  EXPECT_EQ(status["permissions"].dump(), R"([{"id":"microphone","state":"granted","required":true}])");
  EXPECT_FALSE(status["repair"]);
  EXPECT_EQ(status["tray_label"], "Parlivo: Falta o modelo de voz");
}

}  // namespace
}  // namespace parlivo

namespace parlivo {
namespace {

// The flag is set by hand with no listener behind it. Generation 0 shows that the command started
// none, against 1 after a fresh install; listener_running is false in the answer because no key
// was registered.
TEST(SetupStatus, ARunningListenerIsLeftAloneAndTheTrayStillRefreshed) {
  test::NoSoundServer no_sound;
  AppConfig config;
  config.onboarding_complete = true;
  test::CommandHarness world(config);
  world.state->listener_running->store(true);
  const nlohmann::ordered_json status = test::value_of(world.invoke("get_setup_status"));
  EXPECT_EQ(world.state->listener_generation.load(), 0u);
  EXPECT_EQ(status["listener_running"], false);
  EXPECT_EQ(world.state->tray_status.load(), static_cast<uint8_t>(TrayStatus::MicrophoneOff));
}

}  // namespace
}  // namespace parlivo
