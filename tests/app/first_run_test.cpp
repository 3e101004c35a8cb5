// A new user's first start, for real: a private X server and session bus, PulseAudio with its
// virtual microphone, fresh folders, a designed Parakeet package in the Downloads folder. The
// program opens the onboarding window; the wizard is walked through its page in the WebKit
// window (the disk scan finds the package, the trial records the virtual microphone); then
// "config.json" says onboarded, the window is hidden, the key listener runs and the tray is
// ready, and the next start of the program opens no wizard.

#include "app/startup.h"
#include "core/app_state.h"
#include "core/config.h"
#include "core/readiness.h"
#include "engine/resolution.h"
#include "parakeet_fixture.h"
#include "pulse_server.h"
#include "shell_world.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace parlivo {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr std::string_view PACKAGE = "zivar-adoraz-eri";
const std::string WIZARD{platform::ONBOARDING_WINDOW};

// The designed package, grown to the sizes at which the program counts it complete.
void place_package(const fs::path& folder) {
  ASSERT_TRUE(test::make_package(folder, "tdt"));
  json sizes = json::object();
  for (const auto& file : engine::ZIVAR_ADORAZ_ERI_FILES) sizes[std::string(file.file_name)] = file.least_size;
  test::Child grow({"python3", PARLIVO_SOURCE_DIR "/tests/app/grow_package.py", folder.string(), sizes.dump()});
  ASSERT_EQ(grow.wait(), 0) << grow.stderr_text();
}

std::string command_output(std::vector<std::string> argv) {
  test::Child child(std::move(argv));
  if (child.wait() != 0) return "";
  return child.stdout_text();
}

// Width x height of every mapped window of a process, as the X server has them.
std::vector<std::string> visible_window_sizes(int pid) {
  std::vector<std::string> sizes;
  std::istringstream ids(command_output({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid), ""}));
  for (std::string id; std::getline(ids, id);) {
    const std::string geometry = command_output({"xdotool", "getwindowgeometry", id});
    const auto at = geometry.find("Geometry: ");
    if (at == std::string::npos) continue;
    sizes.push_back(geometry.substr(at + 10, geometry.find('\n', at) - at - 10));
  }
  return sizes;
}

bool has_wizard_window(const std::vector<std::string>& sizes) {
  return std::ranges::find(sizes, std::string("520x760")) != sizes.end();
}

// A picture of what the window shows, for looking at (build/screenshots/webkit-*.png).
void snapshot(test::ShellWorld& world, const std::string& name) {
  const auto picture = world.snapshot(WIZARD);
  if (!picture) return;
  fs::create_directories(PARLIVO_SCREENSHOT_DIR);
  cairo_surface_write_to_png(picture.get(), (fs::path(PARLIVO_SCREENSHOT_DIR) / ("webkit-" + name + ".png")).c_str());
}

// The onboarding page, driven as a user would: buttons clicked, texts read in the page's own
// language (its text table `T`).
class Wizard {
 public:
  explicit Wizard(test::ShellWorld& world) : world_(world) {}

  std::string eval(const std::string& expression) {
    return world_.run_js(WIZARD, PRELUDE + "return " + expression + ";").json;
  }
  bool wait_for(const std::string& condition) {
    return world_.pump_until([&] { return eval("Boolean(" + condition + ")") == "true"; });
  }
  bool wait_text(const std::string& id, const std::string& expected) {
    return wait_for("document.getElementById('" + id + "').textContent === " + expected);
  }
  // The wizard's refresh redraws the step every 2 s and clears its status line, so a status that
  // comes and goes is recorded as the page sets it rather than polled for.
  void record_status() {
    eval("(() => { const line = document.getElementById('status'); window.statusSeen = [];"
         " new MutationObserver(() => window.statusSeen.push(line.textContent))"
         ".observe(line, {childList: true, characterData: true, subtree: true}); return true; })()");
  }
  bool wait_status_seen(const std::string& expected) { return wait_for("window.statusSeen.includes(" + expected + ")"); }
  std::string text(const std::string& id) {
    const json value = json::parse(eval("document.getElementById('" + id + "').textContent"), nullptr, false);
    return value.is_string() ? value.get<std::string>() : "";
  }
  void click(const std::string& id) { world_.run_js(WIZARD, "document.getElementById('" + id + "').click();"); }

 private:
  inline static const std::string PRELUDE =
      "const T = OnboardingPlan.TEXTS[document.documentElement.lang === 'pt-BR' ? 'pt' : 'en'];\n";
  test::ShellWorld& world_;
};

TEST(FirstRun, TheWizardHandsOverAndTheNextStartOpensNone) {
  test::PulseServer pulse;
  test::ShellWorld world;
  audio::AudioService audio = audio::spawn_audio_service();
  world.state->audio_commands = audio.audio_commands;
  world.state->recording = audio.recording;

  // The program itself, started on the fresh folders, opens the wizard first.
  {
    test::Child program({PARLIVO_BINARY});
    EXPECT_TRUE(test::wait_until([&] { return has_wizard_window(visible_window_sizes(program.pid())); }))
        << program.stderr_text();
    program.terminate();
  }
  ASSERT_FALSE(load_app_config().onboarding_complete);
  const fs::path speech = world.folders.root() / "speech.wav";
  test::make_speech_wav(speech, "a casa de vinte e cinco");

  // The same start-up inside this test, where the page can be driven.
  setup_app(world.shell, world.state, audio, true, world.presenter->tray);
  ASSERT_TRUE(world.wait_page_ready(WIZARD));
  EXPECT_TRUE(world.shell->window_visible(WIZARD));
  Wizard page(world);

  // Language: the stored default, Portuguese, goes on unchanged.
  ASSERT_TRUE(page.wait_text("title", "T.languageTitle"));
  snapshot(world, "language");
  page.click("primary");

  // Permissions: the virtual microphone is there, nothing to ask.
  ASSERT_TRUE(page.wait_text("status", "T.permissionsContinue")) << page.text("status");
  snapshot(world, "permissions");
  page.click("primary");

  // Model: nothing installed. The package arrives in Downloads now (the status's own scan of
  // the disk is reused for 30 s), and the wizard's scan finds it and adopts it.
  ASSERT_TRUE(page.wait_text("title", "T.modelTitle"));
  EXPECT_TRUE(page.wait_text("model-kicker", "T.modelKicker"));
  place_package(world.folders.downloads() / std::string(PACKAGE));
  ASSERT_EQ(page.eval("document.getElementById('onboarding-rescan-btn').getClientRects().length > 0"), "true");
  page.record_status();
  page.click("onboarding-rescan-btn");
  ASSERT_TRUE(page.wait_status_seen("'Encontrado(s) 1 modelo(s) no computador: zivar-adoraz-eri'")) << page.text("status");
  ASSERT_TRUE(page.wait_text("primary", "T.continue"));
  snapshot(world, "model-found");
  EXPECT_TRUE(fs::is_directory(world.folders.models() / std::string(PACKAGE)));
  page.click("primary");

  // Trial: observe mode on, a recording of the virtual microphone, its transcript.
  ASSERT_TRUE(page.wait_text("title", "T.trialTitle")) << page.text("status");
  // What the wizard's 2 s status refresh costs, reported, not judged (the main loop runs the
  // command between the page's request and its answer).
  const std::string timings = page.eval(
      "await (async () => { const times = []; for (let i = 0; i < 20; i += 1) { const start = performance.now();"
      " await window.parlivo.invoke('get_setup_status', {}); times.push(performance.now() - start); }"
      " times.sort((a, b) => a - b); return `median ${times[10].toFixed(2)} ms, max ${times[19].toFixed(2)} ms`; })()");
  std::printf("get_setup_status from the wizard, 20 rounds: %s\n", timings.c_str());
  RecordProperty("get_setup_status_round_trip", timings);
  ASSERT_TRUE(world.pump_until([&] { return world.state->hotkey_observe->load(); }));
  page.click("primary");
  ASSERT_TRUE(page.wait_text("primary", "T.trialStop")) << page.text("trial-results");
  pulse.play(speech);
  page.click("primary");
  ASSERT_TRUE(page.wait_text("primary", "T.trialRecord"));
  const std::string results = page.text("trial-results");
  snapshot(world, "trial");
  EXPECT_NE(results.find("casa de 25"), std::string::npos) << results;
  page.click("skip");

  // Summary: nothing left for later; starting hands over to the native side.
  ASSERT_TRUE(page.wait_text("title", "T.doneTitle")) << page.text("gaps");
  snapshot(world, "done");
  EXPECT_FALSE(world.state->hotkey_observe->load());
  page.click("primary");
  ASSERT_TRUE(world.pump_until([&] { return !world.shell->window_visible(WIZARD); }));

  const json stored = json::parse(test::read_file(config_path()));
  EXPECT_EQ(stored["onboarding_complete"], true);
  EXPECT_EQ(stored["language"], "pt");
  EXPECT_EQ(stored["skipped_permissions"], json::array());
  EXPECT_EQ(stored["skipped_model"], false);
  EXPECT_TRUE(world.pump_until([&] { return world.state->key_registered->load(); }));
  EXPECT_TRUE(world.pump_until(
      [&] { return world.state->tray_status.load() == static_cast<uint8_t>(TrayStatus::Ready); }))
      << int(world.state->tray_status.load());

  // The next start of the program opens another window, not the wizard.
  test::Child again({PARLIVO_BINARY});
  std::vector<std::string> sizes;
  EXPECT_TRUE(test::wait_until([&] { return !(sizes = visible_window_sizes(again.pid())).empty(); }))
      << again.stderr_text();
  EXPECT_FALSE(has_wizard_window(sizes)) << sizes.front();
  again.terminate();
}

}  // namespace
}  // namespace parlivo
