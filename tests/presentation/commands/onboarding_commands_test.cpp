// The onboarding wizard's commands through the dispatcher: the choice rules on the stored
// settings and the live cells, "config.json", failed saves, and the hand-over at the end.

#include "bridge_fixtures.h"
#include "core/config.h"
#include "core/readiness.h"
#include "engine_fixtures.h"

#include <gtest/gtest.h>

namespace parlivo {
namespace {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;
using test::CommandHarness;

// The optional around the secondary language tells two requests apart: nullopt leaves the key out,
// while json(nullptr) sends it with the value null. The same goes for a missing language, which
// the argument check has to notice.
json progress(std::optional<std::string> language, std::optional<json> secondary, std::string shortcut = "AltGr",
              std::string mode = "push-to-talk") {
  json args{{"shortcut", std::move(shortcut)}, {"mode", std::move(mode)}};
  if (language) args["language"] = *language;
  if (secondary) args["secondaryLanguage"] = *secondary;
  return args;
}

// Reads the settings back from disk, so a test can tell what was saved from what is only live in
// memory. value() throws if the text does not parse, which fails the test instead of comparing
// against defaults.
AppConfig saved_config(const CommandHarness& world) {
  return parse_app_config(test::read_file(world.folders.data() / "config.json")).value();
}

// One row of the table: the settings before the call, the arguments sent, and then the values
// expected afterwards.
struct ChoiceCase {
  std::string name;
  AppConfig stored;
  json args;
  std::string language;
  std::string secondary;
  bool auto_detect_language;
  // The engine keeps its own cell for detection beside the stored setting. In every row the two
  // are expected to agree.
  bool engine_auto_detect;
  std::string preferred;
  std::string shortcut;
  std::string mode;
};

// The defaults describe a user with one language, no detection and no chosen model, so a row names
// only what matters to it.
AppConfig stored_with(std::string language, std::string secondary = "", bool auto_detect = false, std::string preferred = "") {
  AppConfig config;
  config.language = std::move(language);
  config.secondary_language = std::move(secondary);
  config.auto_detect_language = auto_detect;
  config.preferred_model_id = std::move(preferred);
  return config;
}

TEST(SaveSetupProgress, ChoiceRules) {
  test::NoSoundServer no_sound;
  // Languages: a blank one keeps the stored one, but " en" is stored with its space. A secondary
  // is cut to its base code, so "en-US" becomes "en" and turns detection on, while "pt-BR" beside
  // "pt" has the same base and is dropped. "multi" turns detection on and takes no secondary.
  // Leaving "multi" turns detection off; staying on "pt" keeps it as it was, even when the
  // secondary is cleared. A preferred model is dropped if it is unknown or does not fit the new
  // language. An unknown key such as "F9" gives "AltGr", and "Toggle" with a capital gives
  // push-to-talk.
  const std::vector<ChoiceCase> cases = {
      {"blank language kept", stored_with("pt"), progress("   ", std::nullopt), "pt", "", false, false, "", "AltGr",
       "push-to-talk"},
      {"language kept with its spaces", stored_with("pt"), progress(" en", std::nullopt), " en", "", false, false, "",
       "AltGr", "push-to-talk"},
      {"absent secondary clears it", stored_with("pt", "en", true), progress("pt", std::nullopt), "pt", "", true, true, "",
       "AltGr", "push-to-talk"},
      {"null secondary clears it", stored_with("pt", "en", true), progress("pt", json(nullptr)), "pt", "", true, true, "",
       "AltGr", "push-to-talk"},
      {"secondary base code", stored_with("pt"), progress("pt", json("en-US")), "pt", "en", true, true, "", "AltGr",
       "push-to-talk"},
      {"secondary same base", stored_with("pt"), progress("pt", json("pt-BR")), "pt", "", false, false, "", "AltGr",
       "push-to-talk"},
      {"multi clears the secondary", stored_with("pt"), progress("multi", json("en")), "multi", "", true, true, "", "AltGr",
       "push-to-talk"},
      {"leaving multi", stored_with("multi", "", true), progress("pt", std::nullopt), "pt", "", false, false, "", "AltGr",
       "push-to-talk"},
      {"same language keeps detection", stored_with("pt", "", true), progress("pt", std::nullopt), "pt", "", true, true, "",
       "AltGr", "push-to-talk"},
      {"english model dropped for pt", stored_with("en", "", false, "whisper-small-en"), progress("pt", std::nullopt), "pt",
       "", false, false, "", "AltGr", "push-to-talk"},
      {"english model kept for en", stored_with("en", "", false, "whisper-small-en"), progress("en", std::nullopt), "en", "",
       false, false, "whisper-small-en", "AltGr", "push-to-talk"},
      {"unknown model dropped", stored_with("en", "", false, "whisper-huge"), progress("en", std::nullopt), "en", "", false,
       false, "", "AltGr", "push-to-talk"},
      {"any-scope model kept", stored_with("pt", "", false, "whisper-base"), progress("pt", std::nullopt), "pt", "", false,
       false, "whisper-base", "AltGr", "push-to-talk"},
      {"shortcut lower case", stored_with("pt"), progress("pt", std::nullopt, "altgr", "Toggle"), "pt", "", false, false, "",
       "AltGr", "push-to-talk"},
      {"unknown key", stored_with("pt"), progress("pt", std::nullopt, "F9", "toggle"), "pt", "", false, false, "", "AltGr",
       "toggle"},
      {"known key", stored_with("pt"), progress("pt", std::nullopt, "MetaRight", "toggle"), "pt", "", false, false, "",
       "MetaRight", "toggle"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets a harness of its own, so settings and files from one row cannot reach the
    // next.
    CommandHarness world(c.stored);
    const auto answer = world.invoke("save_setup_progress", c.args);
    const json status = test::value_of(answer);
    const AppConfig live = world.state->config->get();
    EXPECT_EQ(live.language, c.language);
    EXPECT_EQ(live.secondary_language, c.secondary);
    EXPECT_EQ(live.auto_detect_language, c.auto_detect_language);
    EXPECT_EQ(live.preferred_model_id, c.preferred);
    EXPECT_EQ(live.shortcut, c.shortcut);
    EXPECT_EQ(live.mode, c.mode);
    // Saving progress must not end the wizard; only complete_onboarding sets this flag in these
    // tests.
    EXPECT_FALSE(live.onboarding_complete);
    // The engine and the hotkey read cells of their own, not the settings, so a change that
    // reached only the settings would not take effect. The next checks cover each of these copies.
    EXPECT_EQ(world.state->speech_engine.language->get(), c.language);
    EXPECT_EQ(world.state->speech_engine.auto_detect->get(), c.engine_auto_detect);
    EXPECT_EQ(world.state->speech_engine.preferred_model->get(), c.preferred);
    EXPECT_EQ(hotkey::dictation_key_name(world.state->hotkey_binding->key.load()), c.shortcut);
    // Whatever is not "toggle" counts as push-to-talk.
    EXPECT_EQ(world.state->hotkey_binding->push_to_talk.load(), c.mode != "toggle");
    // The file must match the formatted live settings byte for byte, so nothing may change in
    // memory after the save.
    EXPECT_EQ(test::read_file(world.folders.data() / "config.json"), format_app_config(live));
    // The answer is the fresh status, built from the saved settings.
    EXPECT_EQ(status["config"].dump(), serialize_app_config(live));
    EXPECT_EQ(status["onboarding_complete"], false);
    // The listener and the tray are left alone.
    EXPECT_EQ(world.state->listener_generation.load(), 0u);  // no listener started
    EXPECT_EQ(world.state->tray_status.load(), 0);
  }
}

TEST(SaveSetupProgress, FailedSaveKeepsTheChangesLive) {
  CommandHarness world;
  // A folder named "config.json" makes the save fail for any user, root included, which permission
  // bits would not do.
  fs::create_directories(world.folders.data() / "config.json");
  EXPECT_EQ(test::error_of(world.invoke("save_setup_progress", progress("en", std::nullopt, "F8"))),
            "Erro ao salvar: " + (world.folders.data() / "config.json").string() + ": Is a directory");
  // The changes go live before the save and are not rolled back when it fails, so the user's
  // choices hold for the running process.
  EXPECT_EQ(world.state->config->get().language, "en");
  EXPECT_EQ(hotkey::dictation_key_name(world.state->hotkey_binding->key.load()), "F8");
}

TEST(SaveSetupProgress, ArgumentErrorsChangeNothing) {
  CommandHarness world;
  // The shortcut and the mode sent here are valid, but neither may be applied: the arguments are
  // checked as a whole before the first change.
  EXPECT_EQ(test::error_of(world.invoke("save_setup_progress", json{{"shortcut", "F8"}, {"mode", "toggle"}})),
            "invalid args `language` for command `save_setup_progress`: command save_setup_progress missing required key "
            "language");
  EXPECT_EQ(world.state->config->get(), AppConfig{});
  EXPECT_FALSE(fs::exists(world.folders.data() / "config.json"));
}

// Starts from a complete set of answers and lays the given fields over it. A null removes the
// field, so {"skipped_model": null} tests a missing key. The secondary language is the exception:
// its null is sent as it is, because the command has to judge that null itself. An empty object
// leaves the base answers unchanged.
json finish(json fields) {
  json value{{"language", "en"}, {"shortcut", "ControlRight"}, {"mode", "toggle"},
             {"skipped_permissions", json{"microphone", "microphone"}}, {"skipped_model", true}};
  for (auto& [key, field] : fields.items()) {
    if (field.is_null() && key != "secondary_language") value.erase(key);
    else value[key] = field;
  }
  return json{{"finish", value}};
}

TEST(CompleteOnboarding, StoresTheResultAndHandsOver) {
  test::NoSoundServer no_sound;
  AppConfig stored;
  // The wizard sends no scan folders. This value shows that fields it does not know survive, since
  // the expected settings start as a copy of the stored ones.
  stored.model_scan_dirs = {"/modelos"};
  CommandHarness world(stored);
  world.shell->add_window("onboarding", true);
  const auto answer = world.invoke("complete_onboarding", finish(json{{"improve_phrasing", true}}));
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, "null");

  AppConfig expected = stored;
  expected.language = "en";
  expected.shortcut = "ControlRight";
  expected.mode = "toggle";
  // The list is stored as sent, with the repeated id. finish_permission_repair, in contrast, adds
  // an id only once.
  expected.skipped_permissions = {"microphone", "microphone"};
  expected.skipped_model = true;
  expected.improve_phrasing = true;
  expected.onboarding_complete = true;
  EXPECT_EQ(world.state->config->get(), expected);
  EXPECT_EQ(saved_config(world), expected);
  EXPECT_EQ(hotkey::dictation_key_name(world.state->hotkey_binding->key.load()), "ControlRight");
  EXPECT_FALSE(world.state->hotkey_binding->push_to_talk.load());
  // The hand-over: listener started, tray out of its setup state, the wizard hidden.
  EXPECT_EQ(world.state->listener_generation.load(), 1u);  // one listener started
  // With the setup complete and no sound server, the tray goes to MicrophoneOff. A setup still
  // unfinished gives SetupIncomplete instead, as the empty repair below shows.
  EXPECT_EQ(world.state->tray_status.load(), static_cast<uint8_t>(TrayStatus::MicrophoneOff));
  // Hiding the window is posted, not done inside the command, so the posted work has to run before
  // visibility is checked.
  world.shell->run_posted();
  EXPECT_FALSE(world.shell->window_visible("onboarding"));
}

TEST(CompleteOnboarding, PreloadsTheActiveModelOnThePool) {
  test::NoSoundServer no_sound;
  CommandHarness world;
  std::filesystem::create_directories(world.folders.models());
  test::make_whisper_model(world.folders.models() / "ggml-base.bin", std::string(" Olá"));
  // The base answers still say skipped_model is true. That does not stop the preload when a usable
  // model is on disk.
  ASSERT_EQ(world.invoke("complete_onboarding", finish(json{{"language", "pt"}})).json, "null");
  const auto& slot = world.state->speech_engine.model_slot;
  // The command may answer before the pool has loaded the model, so the test polls. The lock is
  // taken anew for each look and released in between, which lets the loading thread get at the
  // slot.
  ASSERT_TRUE(test::wait_until(
      [&] {
        std::scoped_lock lock(slot->mutex);
        return slot->model.has_value();
      }));
  std::scoped_lock lock(slot->mutex);
  EXPECT_EQ(slot->model->model_path, world.folders.models() / "ggml-base.bin");
}

TEST(CompleteOnboarding, FinishFieldRules) {
  CommandHarness world;
  EXPECT_EQ(test::error_of(world.invoke("complete_onboarding", finish(json{{"skipped_model", nullptr}}))),
            "invalid args `finish` for command `complete_onboarding`: campo obrigatório ausente: skipped_model");
  // A null secondary language is refused here, although save_setup_progress takes it as a request
  // to clear. Leaving the key out is accepted, as the last call of this test shows.
  const std::string secondary_null = test::error_of(world.invoke("complete_onboarding", finish(json{{"secondary_language", nullptr}})));
  EXPECT_TRUE(secondary_null.starts_with("invalid args `finish` for command `complete_onboarding`: ")) << secondary_null;
  EXPECT_EQ(world.state->config->get(), AppConfig{});
  EXPECT_FALSE(fs::exists(world.folders.data() / "config.json"));

  ASSERT_TRUE(world.invoke("complete_onboarding", finish(json::object())).ok);
  // improve_phrasing may be left out and then counts as false.
  EXPECT_FALSE(world.state->config->get().improve_phrasing);
  EXPECT_TRUE(world.state->config->get().onboarding_complete);
}

TEST(CompleteOnboarding, FailedSaveLeavesTheWizardOpen) {
  CommandHarness world;
  world.shell->add_window("onboarding", true);
  fs::create_directories(world.folders.data() / "config.json");
  const std::string error = test::error_of(world.invoke("complete_onboarding", finish(json::object())));
  EXPECT_TRUE(error.starts_with("Erro ao salvar: ")) << error;
  // Memory already says the onboarding is complete, but the hand-over waits for a successful save:
  // the wizard stays open and no listener starts.
  EXPECT_TRUE(world.state->config->get().onboarding_complete);
  // Running the posted work first gives a wrongly queued hide the chance to show itself.
  world.shell->run_posted();
  EXPECT_TRUE(world.shell->window_visible("onboarding"));
  EXPECT_EQ(world.state->listener_generation.load(), 0u);  // no listener started
}

TEST(FinishPermissionRepair, AppendsNewIdsOnceAndHandsOver) {
  test::NoSoundServer no_sound;
  AppConfig stored;
  stored.onboarding_complete = true;
  stored.skipped_permissions = {"accessibility"};
  CommandHarness world(stored);
  world.shell->add_window("onboarding", true);
  // "accessibility" is already stored and "microphone" comes twice, so one id is new. It goes
  // after the stored one, giving accessibility, microphone both in memory and on disk.
  ASSERT_EQ(world.invoke("finish_permission_repair", json{{"skipped", json{"microphone", "accessibility", "microphone"}}}).json,
            "null");
  EXPECT_EQ(world.state->config->get().skipped_permissions, (std::vector<std::string>{"accessibility", "microphone"}));
  EXPECT_EQ(saved_config(world).skipped_permissions, (std::vector<std::string>{"accessibility", "microphone"}));
  EXPECT_EQ(world.state->listener_generation.load(), 1u);  // one listener started
  world.shell->run_posted();
  EXPECT_FALSE(world.shell->window_visible("onboarding"));
}

TEST(FinishPermissionRepair, EmptyListStillSavesAndHandsOver) {
  test::NoSoundServer no_sound;
  CommandHarness world;
  ASSERT_EQ(world.invoke("finish_permission_repair", json{{"skipped", json::array()}}).json, "null");
  // With nothing to add, the file is still written and holds the unchanged defaults. That includes
  // the unfinished onboarding, which is why the tray shows SetupIncomplete although the listener
  // has started.
  EXPECT_EQ(saved_config(world), AppConfig{});
  EXPECT_EQ(world.state->listener_generation.load(), 1u);  // one listener started
  EXPECT_EQ(world.state->tray_status.load(), static_cast<uint8_t>(TrayStatus::SetupIncomplete));
}

TEST(FinishPermissionRepair, FailedSaveKeepsTheIdsInMemory) {
  CommandHarness world;
  fs::create_directories(world.folders.data() / "config.json");
  EXPECT_TRUE(test::error_of(world.invoke("finish_permission_repair", json{{"skipped", json{"microphone"}}}))
                  .starts_with("Erro ao salvar: "));
  // As with the other commands, a failed save keeps the change in memory but holds back the
  // hand-over.
  EXPECT_EQ(world.state->config->get().skipped_permissions, std::vector<std::string>{"microphone"});
  EXPECT_EQ(world.state->listener_generation.load(), 0u);  // no listener started
}

}  // namespace
}  // namespace parlivo
