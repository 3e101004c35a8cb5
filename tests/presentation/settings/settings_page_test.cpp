// The settings page in its real window: WebKitGTK under Xvfb with the real command dispatcher,
// the data folder's "config.json", the real catalogue, and a download from the local HTTPS
// model host.
#include "settings_window.h"

#include "model_host.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace parlivo::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The tests read these values back from the page and, after a change to something else, from
// config.json, so a save that dropped a field would show. Switches not set here keep their
// defaults.
AppConfig stored_settings() {
  AppConfig config;
  config.language = "en";
  config.shortcut = "F8";
  config.mode = "toggle";
  config.onboarding_complete = true;
  config.skipped_permissions = {"microphone"};
  config.model_scan_dirs = {"/nowhere/models"};
  config.word_replacements = {{.from = "parlibo", .to = "Parlivo"}};
  return config;
}

// Clicks an element as the user would: its tab shown first.
std::string click(const std::string& tab, const std::string& selector) {
  // The result is the body of a script for run_js. The selector is placed between single quotes,
  // so it may contain double quotes but no single ones. An element that is not found makes the
  // script throw, and the caller's check of ok fails.
  return "document.querySelector('.tab[data-pane=\"" + tab + "\"]').click();"
         " document.querySelector('" + selector + "').click(); return true;";
}

// The local model host as the Whisper files' origin, for as long as it lives.
struct WhisperHost {
  // The order of the members matters: origin and ca take their values from host, and tiny and
  // whisper_repo from repo. Destruction runs the other way, so the variables are put back before
  // the host goes away. Tests create this before the ShellWorld, so the variables are set by the
  // time the application state exists.
  ModelHost host;
  std::string repo = "parlivo-test/whisper";
  std::string tiny = "/" + repo + "/resolve/main/ggml-tiny.bin";
  ScopedEnv origin{"PARLIVO_MODEL_HOST", host.origin()};
  ScopedEnv whisper_repo{"PARLIVO_WHISPER_REPO", repo};
  ScopedEnv ca{"PARLIVO_CA_FILE", host.ca_file().string()};
};

// Makes Whisper Tiny the featured model, as a click on its catalogue card does.
const std::string CHOOSE_TINY =
    "[...document.querySelectorAll('#catalog-grid .model-card')]"
    ".find((card) => card.querySelector('.model-name').textContent === 'Whisper Tiny').click();";

// The featured model comes first, then the cards in page order. If the page gives no value the
// list is empty, which fails the caller's comparison instead of reading a missing result.
std::vector<std::string> shown_model_names(ShellWorld& world) {
  const auto names = page_value(world,
      "[document.getElementById('rec-name').textContent,"
      " ...[...document.querySelectorAll('#catalog-grid .model-name')].map((e) => e.textContent)]");
  return names ? names->get<std::vector<std::string>>() : std::vector<std::string>{};
}

TEST(SettingsWindow, OpensWithTheStoredSettingsOnEveryTab) {
  ShellWorld world({.config = stored_settings()});
  ASSERT_TRUE(open_settings(world));
  // The checks below read the page once without waiting, so the settings must already be on it.
  ASSERT_TRUE(wait_in_page(world, live_settings_shown()));
  EXPECT_EQ(page_value(world, "document.title"), json("Parlivo — Painel de Controle"));
  EXPECT_EQ(page_value(world, "document.visibilityState"), json("visible"));
  EXPECT_EQ(page_value(world, "document.getElementById('select-shortcut').value"), json("F8"));
  EXPECT_EQ(page_value(world, "document.querySelector('#primary-langs .chip.active').dataset.lang"), json("en"));
  EXPECT_EQ(page_value(world, "document.getElementById('card-toggle').classList.contains('active')"), json(true));
  // Each replacement is written on a line of its own as "from => to".
  EXPECT_EQ(page_value(world, "document.getElementById('textarea-replacements').value"), json("parlibo => Parlivo"));
  EXPECT_EQ(element_text(world, "badge-accel"), "Aceleração CPU + OpenBLAS");
  // The data folder is not in the home folder here: the page names where the models really are.
  const std::string models = world.folders.models().string() + "/";
  // dump() turns the path into a quoted and escaped string literal that can be put straight into
  // the script.
  EXPECT_TRUE(wait_in_page(world, "document.getElementById('models-folder').textContent === " + json(models).dump()))
      << element_text(world, "models-folder");
  // The pause gives the page time to draw the new scroll position before the screenshot; the pane
  // goes back to the top afterwards for the checks on each tab.
  ASSERT_TRUE(world.run_js(SETTINGS, "document.getElementById('models-folder').scrollIntoView({block: 'center'});"
                                     " await new Promise((r) => setTimeout(r, 150)); return true;").ok);
  EXPECT_TRUE(save_screenshot(world, "models-folder"));
  ASSERT_TRUE(world.run_js(SETTINGS, "document.querySelector('.content').scrollTop = 0; return true;").ok);

  // Each file holds a function expression. Adding "()" calls it in the page, and it returns a list
  // that is empty when nothing is wrong.
  const std::string layout_faults = read_file(fs::path(PARLIVO_SOURCE_DIR) / "tests/ui/settings-layout-faults.js");
  const std::string glyph_faults = read_file(fs::path(PARLIVO_SOURCE_DIR) / "tests/ui/glyph-faults.js");
  for (const std::string tab : {"tab-models", "tab-hotkey", "tab-audio"}) {
    ASSERT_TRUE(world.run_js(SETTINGS, "document.querySelector('.tab[data-pane=\"" + tab + "\"]').click(); "
                                       "await new Promise((r) => setTimeout(r, 150));").ok);
    // No text cut off or pushed out of its box at the window's own size, in WebKit's fonts too.
    EXPECT_EQ(page_value(world, layout_faults + "()"), json::array()) << tab;
    // Every accented letter and key sign (the key list's too) drawn in the window's fonts.
    EXPECT_EQ(page_value(world, glyph_faults + "()"), json::array()) << tab;
    EXPECT_EQ(page_value(world, "innerWidth + 'x' + innerHeight"), json("740x660"));
    const auto file = save_screenshot(world, tab);
    ASSERT_TRUE(file) << tab;
    // A size check only: it catches an empty or cut-off image file, not a wrong picture.
    EXPECT_GT(fs::file_size(*file), 1000u);
    // A second picture shows the end of the tab, which may lie below the window's edge. The scroll
    // position is then reset so the next tab starts from its top.
    ASSERT_TRUE(world.run_js(SETTINGS, "const pane = document.querySelector('.content'); pane.scrollTop = pane.scrollHeight;"
                                       " await new Promise((r) => setTimeout(r, 150)); return true;").ok);
    EXPECT_TRUE(save_screenshot(world, tab + "-end")) << tab;
    ASSERT_TRUE(world.run_js(SETTINGS, "document.querySelector('.content').scrollTop = 0; return true;").ok);
  }
}

TEST(SettingsWindow, ASwitchAndTheDictionaryRewriteConfigJson) {
  ShellWorld world({.config = stored_settings()});
  ASSERT_TRUE(open_settings(world));
  ASSERT_TRUE(wait_in_page(world, live_settings_shown()));
  // The world receives its settings in memory, so config.json does not exist until the first save.
  EXPECT_TRUE(stored_config(world).is_null()) << "loading writes nothing";

  ASSERT_TRUE(world.run_js(SETTINGS, click("tab-audio", "#check-improve")).ok);
  ASSERT_TRUE(world.pump_until([&] { return stored_config(world).value("improve_phrasing", false); }));
  // One copy is read for all the checks that follow. The click changed a single switch, so every
  // other stored field must have come through the rewrite unchanged.
  json stored = stored_config(world);
  EXPECT_EQ(stored["language"], "en");
  EXPECT_EQ(stored["shortcut"], "F8");
  EXPECT_EQ(stored["mode"], "toggle");
  EXPECT_EQ(stored["onboarding_complete"], true);
  EXPECT_EQ(stored["skipped_permissions"], json({"microphone"}));
  EXPECT_EQ(stored["model_scan_dirs"], json({"/nowhere/models"}));
  EXPECT_EQ(stored["word_replacements"], json::parse(R"([{"from":"parlibo","to":"Parlivo"}])"));
  // The change must also be in effect in the running application, not just in the file.
  EXPECT_EQ(world.state->config->lock()->improve_phrasing, true);

  // Setting value from a script fires no event, so the input event is sent by hand. Of the three
  // lines, the first uses "=>", the second "=", and the third starts with "#" and is left out,
  // which gives the two entries awaited below.
  ASSERT_TRUE(world.run_js(SETTINGS,
      "const area = document.getElementById('textarea-replacements');"
      " area.value = 'parlibo => Parlivo\\ngit hub = GitHub\\n# nota';"
      " area.dispatchEvent(new Event('input')); return true;").ok);
  ASSERT_TRUE(world.pump_until([&] { return stored_config(world)["word_replacements"].size() == 2; }));
  EXPECT_EQ(stored_config(world)["word_replacements"][1], json::parse(R"({"from":"git hub","to":"GitHub"})"));

  ASSERT_TRUE(world.run_js(SETTINGS, click("tab-models", "#primary-langs .chip[data-lang=\"multi\"]")).ok);
  ASSERT_TRUE(world.pump_until([&] { return stored_config(world)["language"] == "multi"; }));
  // Choosing "multi" changes three fields together: the language, automatic detection, and the
  // secondary language, which becomes empty.
  EXPECT_EQ(stored_config(world)["auto_detect_language"], true);
  EXPECT_EQ(stored_config(world)["secondary_language"], "");
}

TEST(SettingsWindow, AChangeWhoseSaveFailsStaysOnScreenAsItStaysInEffect) {
  ShellWorld world({.config = stored_settings()});
  // A folder in config.json's place: replacing it fails, also for root.
  fs::create_directories(world.folders.data() / "config.json");
  ASSERT_TRUE(open_settings(world));
  ASSERT_TRUE(wait_in_page(world, live_settings_shown()));
  // The switch must start on; otherwise finding it off after the click would prove nothing.
  ASSERT_EQ(page_value(world, "document.getElementById('check-autopaste').checked"), json(true));

  ASSERT_TRUE(world.run_js(SETTINGS, click("tab-audio", "#check-autopaste")).ok);
  ASSERT_TRUE(wait_in_page(world, "!document.getElementById('save-error').hidden"));
  EXPECT_EQ(element_text(world, "save-error"),
            "A alteração já vale, mas não foi salva: ela se perde quando o Parlivo reiniciar.");
  // The new value stays in memory although writing it failed, and the page must agree with it
  // rather than go back to the old one.
  EXPECT_EQ(world.state->config->lock()->auto_paste, false) << "pasting is off in memory";
  EXPECT_EQ(page_value(world, "document.getElementById('check-autopaste').checked"), json(false))
      << "the switch shows what is in effect";
  // The failed save has not removed or replaced the folder standing in its way.
  EXPECT_TRUE(fs::is_directory(world.folders.data() / "config.json"));
  EXPECT_TRUE(save_screenshot(world, "save-failed"));
}

TEST(SettingsWindow, ShowsTheRealCatalogue) {
  ShellWorld world({.config = stored_settings()});
  ASSERT_TRUE(open_settings(world));
  ASSERT_TRUE(wait_in_page(world, live_settings_shown()));
  // The expected names come from the command's own answer, so a renamed model needs no change
  // here; a model added or removed does, because the counts are fixed.
  const auto answer = world.invoke(SETTINGS, "get_model_catalog");
  ASSERT_TRUE(answer.ok) << answer.json;
  const json catalog = json::parse(answer.json);
  ASSERT_EQ(catalog.size(), 9u);

  // Language "en": the model recommended for English is featured, the others follow in order.
  std::vector<std::string> expected;
  // A model marked for "en" goes to the front and the others are added after it in catalogue
  // order. With A, B and C where only B is marked, the result is B, A, C.
  for (const auto& entry : catalog) {
    const auto& marks = entry["recommended_for"];
    if (std::find(marks.begin(), marks.end(), "en") != marks.end()) expected.insert(expected.begin(), entry["display_name"]);
  }
  // With no marked model, front() below would read an empty list; with two, the featured one would
  // be unclear.
  ASSERT_EQ(expected.size(), 1u);
  for (const auto& entry : catalog) {
    if (entry["display_name"] != expected.front()) expected.push_back(entry["display_name"]);
  }
  EXPECT_EQ(shown_model_names(world), expected);
  // Nine models less the featured one, which has no card in the grid.
  EXPECT_EQ(page_value(world, "document.querySelectorAll('#catalog-grid .model-card').length"), json(8));
}

TEST(SettingsWindow, DownloadsACatalogueModelFromTheModelHost) {
  WhisperHost models;
  // Exactly 3 MiB, which the panel shows as "3.0 MB" because it counts in steps of 1024.
  std::string content = random_bytes(3 * 1024 * 1024, 7);
  // These are the four bytes a ggml file begins with. They replace four others, so the length
  // stays the same.
  content.replace(0, 4, "lmgg");
  models.host.add_file(models.tiny, content);
  // This file does not exist yet; its appearance is the signal for the host to go on.
  const fs::path release = models.host.ca_file().parent_path() / "release-download";
  // The host stops after 1 MiB until the release file is there. The remaining 2 MiB are 32 pieces
  // of 64 KiB, which leaves room for progress between the start and the end.
  models.host.set_rules(
      {{models.tiny, {{"always", {{"stall_at", 1024 * 1024}, {"release", release.string()}, {"chunk", 65536}}}}}});

  ShellWorld world({.config = stored_settings()});
  ASSERT_TRUE(open_settings(world));
  ASSERT_TRUE(wait_in_page(world, live_settings_shown()));
  ASSERT_TRUE(world.run_js(SETTINGS, CHOOSE_TINY + " return true;").ok);
  ASSERT_EQ(element_text(world, "rec-name"), "Whisper Tiny");
  EXPECT_EQ(element_text(world, "rec-status-text"), "Não Baixado");

  // Every text the panel shows is recorded, so the fast part of the transfer is seen too.
  ASSERT_TRUE(world.run_js(SETTINGS,
      "window.__seen = []; const record = () => window.__seen.push("
      "  document.getElementById('dl-percentage').textContent + ' | ' + document.getElementById('dl-bytes').textContent);"
      " new MutationObserver(record).observe(document.getElementById('download-active-panel'),"
      "  { subtree: true, childList: true, characterData: true });"
      " document.getElementById('btn-start-download').click(); return true;").ok);

  // Held by the host at 1 MiB: the first native event is on the panel.
  ASSERT_TRUE(wait_in_page(world, "document.getElementById('dl-bytes').textContent === '0 B / 3.0 MB'"));
  // The transfer is held, so these values cannot change while they are read and the screenshot is
  // taken.
  EXPECT_EQ(element_text(world, "rec-status-text"), "Baixando...");
  EXPECT_EQ(page_value(world, "document.getElementById('btn-start-download').disabled"), json(true));
  ASSERT_TRUE(world.run_js(SETTINGS, "document.querySelector('.featured').scrollIntoView({ block: 'end' });"
                                     " await new Promise((r) => setTimeout(r, 150)); return true;").ok);
  EXPECT_TRUE(save_screenshot(world, "download-active"));
  // Must come after the checks of the running state, since the download can finish at any moment
  // from here.
  write_file(release, "go");

  ASSERT_TRUE(world.pump_until([&] {
    return page_value(world, "!document.getElementById('download-complete-panel').hidden") == json(true);
  }));
  EXPECT_EQ(element_text(world, "rec-status-text"), "✓ Instalado");
  EXPECT_TRUE(save_screenshot(world, "download-complete"));

  // The states between start and end may pass too quickly to be polled, so they are looked for in
  // the recorded texts.
  const auto seen = page_value(world, "window.__seen");
  ASSERT_TRUE(seen);
  bool midway = false;
  for (const auto& line : *seen) {
    const std::string text = line.get<std::string>();
    // std::stoi takes the number at the start of the text and ignores the rest. A value of 50
    // counts as midway; 0 and 100 do not, as they could appear without any progress in between.
    const int percent = std::stoi(text);
    if (percent > 0 && percent < 100 && text.ends_with(" / 3.0 MB")) midway = true;
  }
  EXPECT_TRUE(midway) << seen->dump();

  const fs::path stored = world.folders.models() / "ggml-tiny.bin";
  ASSERT_TRUE(fs::exists(stored));
  // Compared byte for byte with what the host served, so a gap or a repeated piece around the stop
  // would be found.
  EXPECT_EQ(read_file(stored), content);
  EXPECT_FALSE(fs::exists(world.folders.models() / "ggml-tiny.bin.part"));
  EXPECT_EQ(stored_config(world)["preferred_model_id"], "whisper-tiny");
  const auto answer = world.invoke(SETTINGS, "get_model_catalog");
  ASSERT_TRUE(answer.ok);
  // The models folder held no other file, so exactly the entry with this filename may be marked as
  // downloaded.
  for (const auto& entry : json::parse(answer.json)) {
    EXPECT_EQ(entry["is_downloaded"], entry["filename"] == "ggml-tiny.bin") << entry["filename"];
  }
}

TEST(SettingsWindow, AFailedDownloadSaysSoOnTheChipAndComesIntoView) {
  WhisperHost models;
  // The rule holds for every request to this path, so trying again would not succeed either.
  models.host.set_rules({{models.tiny, {{"always", {{"status", 404}}}}}});

  ShellWorld world({.config = stored_settings()});
  ASSERT_TRUE(open_settings(world));
  ASSERT_TRUE(wait_in_page(world, live_settings_shown()));
  // Started from the top of the tab, where the panels are below the window's edge.
  ASSERT_TRUE(world.run_js(SETTINGS, CHOOSE_TINY + " document.querySelector('.content').scrollTop = 0;"
                                                    " document.getElementById('btn-start-download').click(); return true;").ok);
  ASSERT_TRUE(wait_in_page(world, "!document.getElementById('download-error-panel').hidden"));
  // Some message must be shown, but its wording is not fixed here.
  EXPECT_NE(element_text(world, "dl-error-msg"), "");
  EXPECT_EQ(element_text(world, "rec-status-text"), "Não Baixado");
  // The whole panel must lie between the top and bottom edges of the scrolling pane. It began
  // below the edge, so this is true only if the page scrolled to it.
  EXPECT_EQ(page_value(world,
      "(() => { const box = document.getElementById('download-error-panel').getBoundingClientRect();"
      " const pane = document.querySelector('.content').getBoundingClientRect();"
      " return box.top >= pane.top && box.bottom <= pane.bottom; })()"), json(true));
  // Shows that the request reached the host, so the error is not from a download that never got
  // that far.
  EXPECT_FALSE(models.host.requests_to(models.tiny).empty());
  EXPECT_TRUE(save_screenshot(world, "download-failed"));
}

}  // namespace
}  // namespace parlivo::test
