/*
 * Checks the app config from its text form to its use: writing and strict reading, loading and
 * saving, merging incoming changes, and the hotkey and setup decisions drawn from it. The text
 * tests work on strings alone, while the DataFolder and ConfigLoad fixtures point environment
 * variables at temporary folders before config code asks for a path. DEFAULT_FILE is compared byte
 * for byte, and REQUIRED is put into braces to make a record the reader accepts. Reading keeps
 * texts as they are; correcting them is a separate step, tested under Normalize.
 */
#include "core/app_state.h"
#include "core/config.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace parlivo {
namespace {

using test::ScopedEnv;
using test::TempDir;

// Exact text of a default config: two spaces per level, a fixed key order, empty lists on one line
// and no newline after the last brace. A new field, another order or another default changes it,
// and the load tests compare the file on disk with it too.
const char* const DEFAULT_FILE =
    "{\n"
    "  \"language\": \"pt\",\n"
    "  \"secondary_language\": \"\",\n"
    "  \"mode\": \"push-to-talk\",\n"
    "  \"shortcut\": \"AltGr\",\n"
    "  \"auto_paste\": true,\n"
    "  \"show_overlay\": true,\n"
    "  \"auto_detect_language\": false,\n"
    "  \"spoken_punctuation\": true,\n"
    "  \"improve_phrasing\": false,\n"
    "  \"word_replacements\": [],\n"
    "  \"onboarding_complete\": false,\n"
    "  \"skipped_permissions\": [],\n"
    "  \"skipped_model\": false,\n"
    "  \"preferred_model_id\": \"\",\n"
    "  \"model_scan_dirs\": []\n"
    "}";

// Has no braces, so a case can add keys after a comma or put other text around the record. Its
// values all equal the defaults, so only a further key can show that a file was really read.
const std::string REQUIRED = R"("language":"pt","mode":"push-to-talk","shortcut":"AltGr","auto_paste":true,"show_overlay":true)";

TEST(ConfigFile, DefaultsAreWrittenInFieldOrder) { EXPECT_EQ(format_app_config(AppConfig{}), DEFAULT_FILE); }

TEST(ConfigFile, ListsAndRulesAreIndentedOneLevelDeeper) {
  AppConfig config;
  config.word_replacements = {{"zap", "WhatsApp"}, {"", "x\"y\\"}};
  config.skipped_permissions = {"microphone"};
  const std::string text = format_app_config(config);
  EXPECT_NE(text.find("  \"word_replacements\": [\n"
                      "    {\n"
                      "      \"from\": \"zap\",\n"
                      "      \"to\": \"WhatsApp\"\n"
                      "    },\n"
                      "    {\n"
                      "      \"from\": \"\",\n"
                      "      \"to\": \"x\\\"y\\\\\"\n"
                      "    }\n"
                      "  ],\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  \"skipped_permissions\": [\n    \"microphone\"\n  ],\n"), std::string::npos) << text;
  EXPECT_EQ(parse_app_config(text).value(), config);
}

TEST(ConfigFile, CompactFormHasNoWhitespaceBetweenTokens) {
  AppConfig config;
  config.language = "pt BR";
  config.word_replacements = {{"a", "b"}};
  const std::string text = serialize_app_config(config);
  EXPECT_TRUE(text.starts_with(R"({"language":"pt BR","secondary_language":"","mode":"push-to-talk",)")) << text;
  EXPECT_NE(text.find(R"("word_replacements":[{"from":"a","to":"b"}],)"), std::string::npos);
  EXPECT_TRUE(text.ends_with(R"("model_scan_dirs":[]})"));
}

// One text for the reader. The name becomes part of the test's name, so it must be unique here and
// made of letters, digits and underscores.
struct ReaderCase {
  const char* name;
  std::string text;
  bool usable;
};

class ConfigReader : public testing::TestWithParam<ReaderCase> {};

TEST_P(ConfigReader, AcceptsOnlyWellFormedRecords) {
  const auto& c = GetParam();
  EXPECT_EQ(parse_app_config(c.text).has_value(), c.usable) << c.text;
}

// A strict reader: any text but whitespace after the record, a repeated known key or a wrong type
// refuses everything, while an unknown key is skipped with its nested value. A rule may be a pair
// or an object; a third item breaks the pair, an extra key does not break the object. In the array
// form six items are needed, up to show_overlay, and a sixteenth is one more than there are
// fields. In invalid_utf8 the byte C3 opens a two-byte character that 28 cannot finish.
INSTANTIATE_TEST_SUITE_P(
    Rules, ConfigReader,
    testing::Values(
        ReaderCase{"required_only", "{" + REQUIRED + "}", true},
        ReaderCase{"surrounding_whitespace", " \t\r\n{" + REQUIRED + "}\n\n", true},
        ReaderCase{"unknown_key_skipped", "{" + REQUIRED + R"(,"theme":{"a":[1,2]}})", true},
        ReaderCase{"trailing_text", "{" + REQUIRED + "} x", false},
        ReaderCase{"second_value", "{" + REQUIRED + "}{}", false},
        ReaderCase{"empty", "", false},
        ReaderCase{"only_whitespace", "  \n", false},
        ReaderCase{"byte_order_mark", "\xEF\xBB\xBF{" + REQUIRED + "}", false},
        ReaderCase{"not_json", "language=pt", false},
        ReaderCase{"invalid_utf8", "{" + REQUIRED + ",\"preferred_model_id\":\"\xC3\x28\"}", false},
        ReaderCase{"duplicate_key", "{" + REQUIRED + R"(,"language":"en"})", false},
        ReaderCase{"duplicate_key_in_rule", "{" + REQUIRED + R"(,"word_replacements":[{"from":"a","from":"b","to":"c"}]})", false},
        ReaderCase{"missing_show_overlay", R"({"language":"pt","mode":"push-to-talk","shortcut":"AltGr","auto_paste":true})", false},
        ReaderCase{"missing_language", R"({"mode":"push-to-talk","shortcut":"AltGr","auto_paste":true,"show_overlay":true})", false},
        ReaderCase{"bool_as_number", R"({"language":"pt","mode":"push-to-talk","shortcut":"AltGr","auto_paste":1,"show_overlay":true})", false},
        ReaderCase{"bool_as_string", R"({"language":"pt","mode":"push-to-talk","shortcut":"AltGr","auto_paste":"true","show_overlay":true})", false},
        ReaderCase{"null_text", "{" + REQUIRED + R"(,"secondary_language":null})", false},
        ReaderCase{"number_in_text_list", "{" + REQUIRED + R"(,"model_scan_dirs":["/a",2]})", false},
        ReaderCase{"rule_pair", "{" + REQUIRED + R"(,"word_replacements":[["a","b"]]})", true},
        ReaderCase{"rule_of_three", "{" + REQUIRED + R"(,"word_replacements":[["a","b","c"]]})", false},
        ReaderCase{"rule_missing_to", "{" + REQUIRED + R"(,"word_replacements":[{"from":"a"}]})", false},
        ReaderCase{"rule_extra_key", "{" + REQUIRED + R"(,"word_replacements":[{"from":"a","to":"b","note":1}]})", true},
        ReaderCase{"array_of_six", R"(["en","","toggle","F8",false,true])", true},
        ReaderCase{"array_of_five", R"(["en","","toggle","F8",false])", false},
        ReaderCase{"array_of_sixteen", R"(["pt","","push-to-talk","AltGr",true,true,false,true,false,[],false,[],false,"",[],1])", false},
        ReaderCase{"array_wrong_type", R"(["en","","toggle","F8","no",true])", false},
        ReaderCase{"top_level_string", R"("config")", false}),
    [](const testing::TestParamInfo<ReaderCase>& param) { return param.param.name; });

// TEST may reuse the suite name, since the table above is registered as Rules/ConfigReader. The
// reader neither trims nor folds case: Toggle and altgr stay as written until normalize_app_config
// maps them.
TEST(ConfigReader, MissingOptionalKeysTakeDefaultsAndTextsStayUnchanged) {
  auto config = parse_app_config(R"({"language":" EN ","mode":"Toggle","shortcut":"altgr","auto_paste":false,"show_overlay":true})");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->language, " EN ");
  EXPECT_EQ(config->mode, "Toggle");
  EXPECT_EQ(config->shortcut, "altgr");
  EXPECT_FALSE(config->auto_paste);
  EXPECT_FALSE(config->improve_phrasing);
  EXPECT_TRUE(config->spoken_punctuation);
}

// Seven items, so the last one lands in auto_detect_language, whose default is false; the eighth
// field, spoken_punctuation, is absent and stays true.
TEST(ConfigReader, ArrayFormFillsFieldsInOrder) {
  auto config = parse_app_config(R"(["en","es","toggle","F8",false,true,true])");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->secondary_language, "es");
  EXPECT_EQ(config->mode, "toggle");
  EXPECT_TRUE(config->auto_detect_language);
  EXPECT_TRUE(config->spoken_punctuation);
}

TEST(ConfigReader, RulePairIsWrittenBackAsObject) {
  auto config = parse_app_config("{" + REQUIRED + R"(,"word_replacements":[["zap","WhatsApp"]]})");
  ASSERT_TRUE(config);
  ASSERT_EQ(config->word_replacements.size(), 1u);
  EXPECT_EQ(config->word_replacements[0], (WordReplacement{"zap", "WhatsApp"}));
  EXPECT_NE(format_app_config(*config).find("\"from\": \"zap\""), std::string::npos);
}

// Members are built in the order they stand, so home must come before home_env, which takes its
// path.
class DataFolder : public testing::Test {
 protected:
  TempDir home;
  ScopedEnv home_env{"HOME", home.path().string()};
};

TEST_F(DataFolder, ProfileFolderWhenUnsetOrEmpty) {
  for (std::optional<std::string> value : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    ScopedEnv data("PARLIVO_DATA_DIR", value);
    EXPECT_EQ(data_dir(), home.path() / ".parlivo");
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".parlivo"));
  }
}

TEST_F(DataFolder, EnvironmentFolderHoldsConfigAndModels) {
  TempDir data;
  ScopedEnv env("PARLIVO_DATA_DIR", (data / "nested/deeper").string());
  EXPECT_EQ(config_path(), data / "nested/deeper/config.json");
  EXPECT_EQ(models_dir(), data / "nested/deeper/models");
  EXPECT_TRUE(std::filesystem::is_directory(data / "nested/deeper/models"));
}

// Gives each test an empty data folder. The order of the members matters here too: env and file
// both use data. No config.json exists until a test writes or loads one.
class ConfigLoad : public testing::Test {
 protected:
  TempDir data;
  ScopedEnv env{"PARLIVO_DATA_DIR", data.path().string()};
  std::filesystem::path file = data / "config.json";
};

TEST_F(ConfigLoad, MissingFileIsCreatedWithDefaults) {
  EXPECT_EQ(load_app_config(), AppConfig{});
  EXPECT_EQ(test::read_file(file), DEFAULT_FILE);
  EXPECT_FALSE(std::filesystem::exists(data / "config.json.corrupt"));
}

TEST_F(ConfigLoad, ValidFileIsReadAndLeftUntouched) {
  // The spacing and the key extra would both vanish if the load wrote the config back, so equal
  // bytes prove that it did not.
  const std::string text = "{ " + REQUIRED + R"(, "improve_phrasing": true, "extra": 1 })";
  test::write_file(file, text);
  EXPECT_TRUE(load_app_config().improve_phrasing);
  EXPECT_EQ(test::read_file(file), text);
}

TEST_F(ConfigLoad, UnusableFileIsKeptBeforeDefaultsAreWritten) {
  // Well-formed JSON, but shortcut, auto_paste and show_overlay are absent. Replacing it with
  // defaults without the .corrupt copy would lose what the user had set.
  const std::string text = R"({"language":"en","mode":"toggle"})";
  test::write_file(file, text);
  EXPECT_EQ(load_app_config(), AppConfig{});
  EXPECT_EQ(test::read_file(data / "config.json.corrupt"), text);
  EXPECT_EQ(test::read_file(file), DEFAULT_FILE);
}

TEST_F(ConfigLoad, FailedSaveLeavesOldFileIntact) {
  test::write_file(file, DEFAULT_FILE);
  // A file-size limit makes the write fail part-way, as a full disk would, even for root.
  rlimit old_limit{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  // Passing the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
  // write fail with EFBIG, an error the save can report.
  signal(SIGXFSZ, SIG_IGN);
  rlimit small = old_limit;
  // Shorter than the text to write, so the save cannot finish. Only the soft limit moves; with the
  // hard one untouched, the old value can be set again without special rights.
  small.rlim_cur = 64;
  setrlimit(RLIMIT_FSIZE, &small);
  AppConfig changed;
  changed.language = "en";
  auto saved = save_app_config(changed);
  // Restored before the first check: ASSERT_FALSE leaves the test on failure, and every later file
  // write of this process would keep the 64-byte limit.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("config.json"), std::string::npos);
  EXPECT_EQ(test::read_file(file), DEFAULT_FILE);
  int entries = 0;
  for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator(data.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST_F(ConfigLoad, FailedSaveIntoMissingFolderReportsError) {
  auto saved = save_app_config_to(AppConfig{}, data / "missing/config.json");
  ASSERT_FALSE(saved);
  EXPECT_FALSE(saved.error().empty());
}

TEST_F(ConfigLoad, SaveReplacesWholeFileAndLeavesNoTemporaryFiles) {
  // Over 4096 bytes, more than the new text. Had the save written over it without cutting it, the
  // old record would still follow the new one, and the reader refuses a second value.
  test::write_file(file, std::string(4096, ' ') + "{" + REQUIRED + "}");
  AppConfig changed;
  changed.mode = "toggle";
  ASSERT_TRUE(save_app_config(changed));
  EXPECT_EQ(parse_app_config(test::read_file(file)).value(), changed);
  int entries = 0;
  for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator(data.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

struct ShortcutCase {
  std::string in, out;
};

TEST(Normalize, Shortcut) {
  // Matching is exact, and whatever does not match becomes AltGr: neither the space in " F8" nor
  // the small letter in f8 is forgiven. The altgr row cannot tell a match from this fallback.
  for (const auto& [in, out] : std::vector<ShortcutCase>{{"F8", "F8"}, {"AltGr", "AltGr"}, {"MetaRight", "MetaRight"},
                                                         {"ControlRight", "ControlRight"}, {"altgr", "AltGr"},
                                                         {" F8", "AltGr"}, {"", "AltGr"}, {"f8", "AltGr"}})
    EXPECT_EQ(normalize_shortcut(in), out) << in;
}

TEST(Normalize, SecondaryLanguage) {
  // The rule trims, cuts at - or _ and lower-cases: " EN_us " gives en. A base equal to the
  // primary pt gives an empty text. The exact word multi is refused, but Multi passes and comes
  // out in small letters, so that check looks at the text before lower-casing.
  for (const auto& [in, out] : std::vector<ShortcutCase>{{"en", "en"}, {" EN_us ", "en"}, {"pt-BR", ""}, {"PT", ""},
                                                         {"multi", ""}, {"Multi", "multi"}, {"", ""}, {"   ", ""},
                                                         {"ÉS-x", "és"}})
    EXPECT_EQ(normalize_secondary_language("pt", in), out) << in;
}

AppConfig incoming_with(auto change) {
  AppConfig config;
  change(config);
  return config;
}

TEST(Normalize, AppConfigMergesPageChanges) {
  struct Case {
    const char* name;
    std::function<void(AppConfig&)> incoming;
    std::function<void(const AppConfig&)> check;
  };
  const std::vector<Case> cases = {
      {"blank language keeps stored", [](AppConfig& c) { c.language = "   "; },
       [](const AppConfig& s) { EXPECT_EQ(s.language, "pt"); }},
      {"language stored untrimmed", [](AppConfig& c) { c.language = " en "; },
       [](const AppConfig& s) { EXPECT_EQ(s.language, " en "); }},
      {"multi clears secondary", [](AppConfig& c) { c.language = "multi"; c.secondary_language = "en"; },
       [](const AppConfig& s) {
         // en would be a good secondary beside pt; beside multi it is cleared, and detection comes
         // on although the incoming flag was off.
         EXPECT_EQ(s.language, "multi");
         EXPECT_EQ(s.secondary_language, "");
         EXPECT_TRUE(s.auto_detect_language);
       }},
      {"secondary turns detection on", [](AppConfig& c) { c.secondary_language = "EN-us"; },
       [](const AppConfig& s) {
         EXPECT_EQ(s.secondary_language, "en");
         EXPECT_TRUE(s.auto_detect_language);
       }},
      {"same base as primary is dropped", [](AppConfig& c) { c.secondary_language = "pt_PT"; },
       [](const AppConfig& s) {
         // pt_PT is reduced to pt, the primary itself. Detection stays off, so it follows the
         // reduced value and not the text that came in.
         EXPECT_EQ(s.secondary_language, "");
         EXPECT_FALSE(s.auto_detect_language);
       }},
      {"mode and key normalised", [](AppConfig& c) { c.mode = "Toggle"; c.shortcut = "altgr"; },
       [](const AppConfig& s) {
         // Toggle is not folded to toggle: any other spelling means push-to-talk.
         EXPECT_EQ(s.mode, "push-to-talk");
         EXPECT_EQ(s.shortcut, "AltGr");
       }},
      {"unknown model dropped", [](AppConfig& c) { c.preferred_model_id = "no-such-model"; },
       [](const AppConfig& s) { EXPECT_EQ(s.preferred_model_id, ""); }},
      {"catalogue model stored trimmed", [](AppConfig& c) { c.preferred_model_id = "  whisper-small \t"; },
       [](const AppConfig& s) { EXPECT_EQ(s.preferred_model_id, "whisper-small"); }},
      {"English-only model dropped for pt", [](AppConfig& c) { c.preferred_model_id = "whisper-small-en"; },
       [](const AppConfig& s) { EXPECT_EQ(s.preferred_model_id, ""); }},
      {"English-only model kept for en", [](AppConfig& c) {
         // The model is judged against the incoming language: pt would drop it, as the row above
         // shows, and so would detection, as the row below shows.
         c.language = "en";
         c.preferred_model_id = "whisper-small-en";
       },
       [](const AppConfig& s) { EXPECT_EQ(s.preferred_model_id, "whisper-small-en"); }},
      {"English-only model dropped with detection", [](AppConfig& c) {
         c.language = "en";
         c.auto_detect_language = true;
         c.preferred_model_id = "whisper-small-en";
       },
       [](const AppConfig& s) { EXPECT_EQ(s.preferred_model_id, ""); }},
      {"onboarding fields kept", [](AppConfig& c) {
         // All four differ from the stored values and none may get through: the merge leaves these
         // fields as stored.
         c.onboarding_complete = true;
         c.skipped_permissions = {"microphone"};
         c.skipped_model = true;
         c.model_scan_dirs = {"/x"};
       },
       [](const AppConfig& s) {
         EXPECT_FALSE(s.onboarding_complete);
         EXPECT_TRUE(s.skipped_permissions.empty());
         EXPECT_FALSE(s.skipped_model);
         EXPECT_TRUE(s.model_scan_dirs.empty());
       }},
      {"rules copied with empty from", [](AppConfig& c) { c.word_replacements = {{"", "x"}, {"a", "b"}}; },
       [](const AppConfig& s) { EXPECT_EQ(s.word_replacements.size(), 2u); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppConfig stored;
    normalize_app_config(stored, incoming_with(c.incoming));
    c.check(stored);
  }
}

TEST(Normalize, EffectiveLanguageAndAutoDetect) {
  AppConfig config;
  // Only the exact multi switches detection on; Multi counts as an ordinary language here.
  config.language = "Multi";
  EXPECT_EQ(effective_language(config), "Multi");
  EXPECT_FALSE(auto_detect_rule(config));
  config.language = "multi";
  EXPECT_EQ(effective_language(config), "multi");
  EXPECT_TRUE(auto_detect_rule(config));
  config = {};
  config.secondary_language = "en";
  EXPECT_TRUE(auto_detect_rule(config));
}

TEST(HotkeyBindingTest, OnlyExactToggleTurnsPushToTalkOff) {
  HotkeyBinding binding;
  // One binding serves all rows, so the row after toggle also shows that push_to_talk is set back
  // to true.
  for (const auto& [mode, push_to_talk] : std::vector<std::pair<std::string, bool>>{
           {"toggle", false}, {"Toggle", true}, {"", true}, {"push-to-talk", true}}) {
    apply_hotkey_binding(binding, "altgr", mode);
    EXPECT_EQ(binding.push_to_talk.load(), push_to_talk) << mode;
    EXPECT_EQ(binding.key.load(), platform::KeyIdentity::AltGr);
  }
}

TEST(NeedsSetup, PermissionsCountOnlyAfterOnboarding) {
  AppConfig config;
  // The third member decides whether a permission counts: with false, a denied microphone does not
  // call for setup.
  const std::vector<PermissionStatus> denied_mic = {{"microphone", PermissionState::Denied, true}};
  EXPECT_TRUE(compute_needs_setup(config, {}));
  config.onboarding_complete = true;
  EXPECT_FALSE(compute_needs_setup(config, {}));
  EXPECT_TRUE(compute_needs_setup(config, denied_mic));
  EXPECT_TRUE(compute_needs_setup(config, {{"microphone", PermissionState::NotDetermined, true}}));
  EXPECT_FALSE(compute_needs_setup(config, {{"microphone", PermissionState::Denied, false}}));
  EXPECT_FALSE(compute_needs_setup(config, {{"microphone", PermissionState::Granted, true}}));
  // Skipping goes by the permission's id and outweighs its denied state.
  config.skipped_permissions = {"microphone"};
  EXPECT_FALSE(compute_needs_setup(config, denied_mic));
}

}  // namespace
}  // namespace parlivo
