// The command table and the bodies that live in the dispatcher, run through `invoke_handler`
// against the fake shell and a private data folder.

#include "base/log.h"
#include "command_harness.h"
#include "engine/resolution.h"
#include "log_capture.h"
#include "presentation/commands/dispatcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace parlivo::commands {
namespace {

using json = nlohmann::ordered_json;
using test::CommandHarness;

// An error answer is a JSON string, so it is parsed to drop the quotes and escapes. An answer such
// as null would make `get` throw, which fails the test as well.
std::string error_of(const CommandAnswer& answer) {
  EXPECT_FALSE(answer.ok) << answer.json;
  return json::parse(answer.json).get<std::string>();
}

// A new command has to be added to `all` here, and to `on_pool` too if it must not run on the main
// thread; otherwise this test fails.
TEST(CommandTable, HoldsTheTwentyNineCommandsWithTheirExecution) {
  // Twelve of the commands. A command that may block belongs here, since it would freeze the
  // windows if it ran on the main thread.
  const std::set<std::string_view> on_pool = {
      "download_model",   "scan_for_models",   "request_permission", "finish_capture_test",     "verify_speech_model",
      "check_setup_permissions",
      // They may wait on the network or walk the disk.
      "install_update", "check_for_update", "open_release_page", "get_model_catalog", "get_setup_status", "save_setup_progress"};
  const std::set<std::string_view> all = {
      "quit_app",          "get_config",         "hide_window",          "paste_probe",           "relaunch_app",
      "update_config",     "download_model",     "install_update",       "scan_for_models",       "get_app_version",
      "get_setup_status",  "check_for_update",   "get_model_catalog",    "delete_model_file",     "trigger_dictation",
      "open_release_page", "request_permission", "start_capture_test",   "set_hotkey_observe",    "save_setup_progress",
      "complete_onboarding", "finish_capture_test", "verify_speech_model", "reveal_app_in_finder", "get_inference_backend",
      "check_setup_permissions", "finish_permission_repair", "open_permission_settings", "get_models_folder"};
  std::set<std::string_view> seen;
  for (const auto& entry : command_table()) {
    // `insert` reports whether the name was new. Comparing the sets at the end would not reveal a
    // name listed twice, as a set folds duplicates together.
    EXPECT_TRUE(seen.insert(entry.name).second) << entry.name;
    // Compares both ways: it fails for a pool command missing from the list and for a listed
    // command that runs elsewhere.
    EXPECT_EQ(entry.execution == Execution::Pool, on_pool.contains(entry.name)) << entry.name;
  }
  EXPECT_EQ(seen, all);
}

// Names are neither trimmed nor converted, and the error repeats the name as it came. An empty
// name therefore leaves two spaces in "Command  not found".
TEST(Dispatcher, NamesMatchExactly) {
  CommandHarness world;
  for (const std::string name : {"Get_config", "get_config ", " get_config", "getConfig", ""}) {
    EXPECT_EQ(error_of(world.invoke(name)), "Command " + name + " not found") << name;
  }
  EXPECT_TRUE(world.invoke("get_config").ok);
}

// The answer must be the settings as they are now, in the same text form as `serialize_app_config`
// gives, and the unused argument must not matter.
TEST(Dispatcher, GetConfigAnswersTheLiveSettingsInFileOrder) {
  AppConfig config;
  config.language = "en";
  config.word_replacements = {{"vírgula", ","}};
  config.model_scan_dirs = {"/dados/modelos"};
  CommandHarness world(config);
  // The lock is held by a temporary that ends with this statement, so the command can read the
  // settings afterwards without waiting on it.
  world.state->config->lock()->shortcut = "F8";  // a live change since start-up
  // The expected copy gets the same change; without it the comparison would be against the
  // settings from start-up.
  config.shortcut = "F8";
  const CommandAnswer answer = world.invoke("get_config", json{{"ignored", 1}});
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, serialize_app_config(config));
  EXPECT_TRUE(answer.json.starts_with(R"({"language":"en","secondary_language":"","mode":"push-to-talk","shortcut":"F8",)"));
}

// Starts from the defaults, so every field the record needs is there and a test changes just what
// it is about.
json full_config(std::string language, std::string shortcut) {
  json config = app_config_to_json(AppConfig{});
  config["language"] = std::move(language);
  config["shortcut"] = std::move(shortcut);
  return config;
}

// The page sends the whole record, but the setup fields and the model folders are not its to
// change. The test sends different values for all four and expects the stored ones to survive,
// while language, mode, shortcut and pasting are taken over.
TEST(Dispatcher, UpdateConfigAppliesSavesAndKeepsTheSetupFields) {
  AppConfig stored;
  stored.onboarding_complete = true;
  stored.skipped_permissions = {"microphone"};
  stored.model_scan_dirs = {"/modelos"};
  CommandHarness world(stored);
  test::LogCapture log(log::core());

  json incoming = full_config("multi", "F8");
  incoming["mode"] = "toggle";
  incoming["auto_paste"] = false;
  incoming["onboarding_complete"] = false;
  incoming["skipped_permissions"] = json::array();
  incoming["skipped_model"] = true;
  incoming["model_scan_dirs"] = json{"/outro"};
  const CommandAnswer answer = world.invoke("update_config", json{{"config", incoming}});
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, "null");

  // A copy taken after the command, so the checks below and the file comparison all use the same
  // state.
  const AppConfig live = world.state->config->get();
  EXPECT_EQ(live.language, "multi");
  EXPECT_TRUE(live.auto_detect_language);
  EXPECT_EQ(live.mode, "toggle");
  EXPECT_FALSE(live.auto_paste);
  EXPECT_TRUE(live.onboarding_complete);
  EXPECT_EQ(live.skipped_permissions, std::vector<std::string>{"microphone"});
  EXPECT_FALSE(live.skipped_model);
  EXPECT_EQ(live.model_scan_dirs, std::vector<std::string>{"/modelos"});
  // The engine and the hotkey hold their own copies of these settings, so the command has to pass
  // the change on; otherwise it would take effect only after a restart.
  EXPECT_EQ(world.state->speech_engine.language->get(), "multi");
  EXPECT_TRUE(world.state->speech_engine.auto_detect->get());
  EXPECT_EQ(hotkey::dictation_key_name(world.state->hotkey_binding->key.load()), "F8");
  EXPECT_FALSE(world.state->hotkey_binding->push_to_talk.load());
  // The file must match the merged settings, with the kept setup fields, and not the record that
  // came in.
  EXPECT_EQ(test::read_file(world.folders.data() / "config.json"), format_app_config(live));
  EXPECT_TRUE(log.contains("Configuração atualizada com sucesso."));
}

// Detection turns on for the language `multi`, for a second language, or for the flag itself; any
// one is enough. `Multi` with a capital does not count.
TEST(Dispatcher, UpdateConfigLanguageRulesReachTheEngineCells) {
  struct Case {
    std::string language;
    std::string secondary;
    bool auto_detect_flag;
    std::string shortcut;
    bool expected_auto_detect;
    std::string expected_shortcut;
  };
  // The shortcut column shows that names are matched loosely in letter case, as `altgr` gives
  // `AltGr`, and that `F9` ends up as `AltGr`.
  const std::vector<Case> cases = {
      {"pt", "", false, "ControlRight", false, "ControlRight"},
      {"multi", "", false, "MetaRight", true, "MetaRight"},
      {"pt", "en", false, "altgr", true, "AltGr"},
      {"en", "", true, "F9", true, "AltGr"},
      {"Multi", "", false, "F8", false, "F8"},
  };
  for (const auto& c : cases) {
    // A fresh world for each row, so the `AltGr` expected for `F9` can't be left over from the row
    // before it.
    CommandHarness world;
    json incoming = full_config(c.language, c.shortcut);
    incoming["secondary_language"] = c.secondary;
    incoming["auto_detect_language"] = c.auto_detect_flag;
    ASSERT_TRUE(world.invoke("update_config", json{{"config", incoming}}).ok) << c.language;
    EXPECT_EQ(world.state->speech_engine.auto_detect->get(), c.expected_auto_detect) << c.language << "/" << c.secondary;
    // The engine gets the language exactly as it was sent, so `Multi` is stored with its capital.
    EXPECT_EQ(world.state->speech_engine.language->get(), c.language);
    EXPECT_EQ(hotkey::dictation_key_name(world.state->hotkey_binding->key.load()), c.expected_shortcut) << c.shortcut;
  }
}

// The record is read in full before anything is applied. Although `language` was valid, the
// settings, the engine and the disk stay as they were.
TEST(Dispatcher, UpdateConfigArgumentErrorChangesNothing) {
  CommandHarness world;
  json incoming = full_config("en", "F8");
  incoming.erase("shortcut");
  EXPECT_EQ(error_of(world.invoke("update_config", json{{"config", incoming}})),
            "invalid args `config` for command `update_config`: campo obrigatório ausente: shortcut");
  EXPECT_EQ(world.state->config->get(), AppConfig{});
  EXPECT_EQ(world.state->speech_engine.language->get(), "pt");
  EXPECT_FALSE(std::filesystem::exists(world.folders.data() / "config.json"));
}

// The change is applied before it is saved and is not undone if saving fails. The page gets the
// error, yet the new language and key are already in use.
TEST(Dispatcher, UpdateConfigWithAFailedSaveKeepsTheChangeLive) {
  CommandHarness world;
  // The pattern puts the level in front of the text, so the test can pick out the warnings by
  // their prefix.
  test::LogCapture log(log::core(), "%l|%v");
  // A folder where the file belongs: the rename of the written file over it fails.
  std::filesystem::create_directories(world.folders.data() / "config.json");
  const std::string error = error_of(world.invoke("update_config", json{{"config", full_config("en", "F8")}}));
  // Ends with the system's own wording for the failed rename, after the path of the file.
  EXPECT_EQ(error, "Erro ao salvar: " + (world.folders.data() / "config.json").string() + ": Is a directory");
  EXPECT_EQ(log.lines_starting("warning|"), std::vector<std::string>{"warning|" + error});
  EXPECT_FALSE(log.contains("Configuração atualizada com sucesso."));
  EXPECT_EQ(world.state->config->get().language, "en");
  EXPECT_EQ(world.state->speech_engine.language->get(), "en");
  EXPECT_EQ(hotkey::dictation_key_name(world.state->hotkey_binding->key.load()), "F8");
}

// The window to hide comes from the request's label, not from an argument, so one window's call
// leaves the others open.
TEST(Dispatcher, HideWindowHidesTheCallingWindow) {
  CommandHarness world;
  world.shell->add_window("onboarding", true);
  world.shell->add_window("settings", true);
  const CommandAnswer answer = world.invoke("hide_window", json::object(), "onboarding");
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, "null");
  EXPECT_FALSE(world.shell->window_visible("onboarding"));
  EXPECT_TRUE(world.shell->window_visible("settings"));
  // A failed hide still answers null.
  world.shell->fail_window_operations("settings", "falhou");
  EXPECT_EQ(world.invoke("hide_window").json, "null");
}

// These two answer with fixed texts on this platform: the first is an error, the second a JSON
// string with its quotes.
TEST(Dispatcher, FixedAnswers) {
  CommandHarness world;
  EXPECT_EQ(error_of(world.invoke("reveal_app_in_finder")), "Esta ação está disponível no macOS.");
  const CommandAnswer backend = world.invoke("get_inference_backend");
  ASSERT_TRUE(backend.ok);
  EXPECT_EQ(backend.json, "\"CPU + OpenBLAS\"");
}

// Arguments are read in order and the first bad one is reported. With `secondaryLanguage` set to
// 1, the missing `mode` and `shortcut` go unmentioned.
TEST(Dispatcher, ArgumentErrorsComeBeforeTheBody) {
  CommandHarness world;
  // The two `download_model` rows leave out one key each, which shows that both are required.
  // `Skipped` with a capital counts as missing.
  const std::vector<std::tuple<std::string, json, std::string>> cases = {
      {"set_hotkey_observe", json::object(),
       "invalid args `on` for command `set_hotkey_observe`: command set_hotkey_observe missing required key on"},
      {"check_for_update", json{{"force", 5}},
       "invalid args `force` for command `check_for_update`: campo \"force\" deve ser true ou false"},
      {"download_model", json{{"url", "https://example.invalid/x"}},
       "invalid args `filename` for command `download_model`: command download_model missing required key filename"},
      {"download_model", json{{"filename", "ggml-tiny.bin"}},
       "invalid args `url` for command `download_model`: command download_model missing required key url"},
      {"save_setup_progress", json{{"language", "pt"}, {"secondaryLanguage", 1}},
       "invalid args `secondaryLanguage` for command `save_setup_progress`: campo \"secondaryLanguage\" deve ser um texto"},
      {"save_setup_progress", json{{"language", "pt"}, {"mode", "toggle"}},
       "invalid args `shortcut` for command `save_setup_progress`: command save_setup_progress missing required key shortcut"},
      {"finish_permission_repair", json{{"Skipped", json::array()}},
       "invalid args `skipped` for command `finish_permission_repair`: command finish_permission_repair missing required key "
       "skipped"},
  };
  for (const auto& [name, args, text] : cases) EXPECT_EQ(error_of(world.invoke(name, args)), text) << name;

  // A bytes payload has no keys to look up, so a command that needs one refuses it with a text of
  // its own.
  CommandRequest raw{.name = "delete_model_file", .raw_payload = true, .window_label = "settings"};
  EXPECT_EQ(error_of(world.invoke(std::move(raw))),
            "invalid args `filename` for command `delete_model_file`: command delete_model_file expected a value for key "
            "filename but the IPC call used a bytes payload");
  // Commands without arguments ignore the payload.
  CommandRequest raw_config{.name = "get_config", .raw_payload = true, .window_label = "settings"};
  EXPECT_TRUE(world.invoke(std::move(raw_config)).ok);
}

// The catalog is built on the pool, as the command table says, but the answer must come back on
// the main thread.
TEST(Dispatcher, PoolCommandsRunOffTheMainThreadAndAnswerOnIt) {
  CommandHarness world;
  // Puts one model on disk, so that exactly one entry should read as downloaded.
  test::write_whisper_file(world.folders.models() / "ggml-base.bin");
  const CommandAnswer answer = world.invoke("get_model_catalog");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_TRUE(world.answered_on_main_thread);
  const json entries = json::parse(answer.json);
  // Stops here on another count, as the loop would pass without checking anything if the list were
  // empty.
  ASSERT_EQ(entries.size(), 9u);
  int recommended = 0;
  for (const auto& entry : entries) {
    EXPECT_EQ(entry["is_downloaded"].get<bool>(), entry["filename"] == "ggml-base.bin") << entry["filename"];
    // A bool adds 0 or 1, so this counts the recommended entries. How many there are isn't fixed
    // here, just that there is at least one.
    recommended += entry["is_recommended"].get<bool>();
  }
  EXPECT_GE(recommended, 1);
}

TEST(Dispatcher, QuitAppEndsTheProcessWithStatusZeroAndFlushedLog) {
  CommandHarness world;  // made here, so its folders are removed when the test ends
  // The block runs in a child process, so the quit can't end the test run. If the command
  // returned, `abort` would end the child with a signal, which is not an exit with status 0. The
  // text is looked for in the child's error output.
  EXPECT_EXIT(
      {
        log::core().set_level(spdlog::level::info);
        log::core().flush_on(spdlog::level::off);  // only the quit's flush writes the line
        log::core().info("linha antes de sair");
        world.invoke("quit_app");
        std::abort();
      },
      testing::ExitedWithCode(0), "linha antes de sair");
}

}  // namespace
}  // namespace parlivo::commands
