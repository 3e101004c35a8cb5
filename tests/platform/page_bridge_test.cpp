// The page API object and the command bridge, with real WebKit pages under Xvfb: commands
// answered for real by the dispatcher, argument errors, unknown names, pool commands, events.
#include "base/log.h"
#include "core/config.h"
#include "engine/resolution.h"
#include "log_capture.h"
#include "shell_world.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

namespace parlivo::test {
namespace {

using json = nlohmann::ordered_json;

// The text as a JSON string literal, quotes and escapes included. It serves both to embed text in
// a script and to match a string that run_js returns as JSON.
std::string quoted(const std::string& text) { return json(text).dump(); }

TEST(PageBridge, ApiObjectHasExactlyInvokeAndListen) {
  ShellWorld world;
  ASSERT_TRUE(world.wait_page_ready("overlay"));
  // Object.keys lists only enumerable properties; getOwnPropertyNames would also reveal a hidden
  // one, so both lists must hold just the two names.
  auto keys = world.run_js("overlay",
                           "return [Object.keys(window.parlivo), Object.isFrozen(window.parlivo),"
                           " typeof window.parlivo.invoke, typeof window.parlivo.listen,"
                           " Object.getOwnPropertyNames(window.parlivo)];");
  ASSERT_TRUE(keys.ok) << keys.json;
  EXPECT_EQ(keys.json, R"([["invoke","listen"],true,"function","function",["invoke","listen"]])");
}

TEST(PageBridge, GetConfigAnswersTheLiveSettingsByteForByte) {
  AppConfig config;
  config.language = "pt-BR";
  config.secondary_language = "en";
  config.shortcut = "F8";
  // Quotes and non-ASCII letters, so that an escaping or encoding slip on the way to the page
  // changes the bytes compared below.
  config.word_replacements = {{.from = "vírgula dupla", .to = "„"}, {.from = "ação", .to = "ações \"citadas\""}};
  config.model_scan_dirs = {"/tmp/modelos çá"};
  ShellWorld world({.config = config});
  ASSERT_TRUE(world.wait_page_ready("overlay"));
  // A change made after start-up is what the page sees.
  auto live = world.state->config->get();
  // get() hands out a copy here, so the change counts only once set() stores it.
  live.improve_phrasing = true;
  world.state->config->set(live);
  auto answer = world.run_js("overlay", "return JSON.stringify(await window.parlivo.invoke('get_config'));");
  ASSERT_TRUE(answer.ok) << answer.json;
  // The page turns the answer into text and run_js encodes that text again as a JSON string.
  // Parsing once removes the outer layer and leaves the page's own text, key order included, to
  // compare with the dump.
  EXPECT_EQ(json::parse(answer.json).get<std::string>(), app_config_to_json(live).dump());
}

TEST(PageBridge, ArgumentErrorsAndUnknownNamesReachThePageAsWritten) {
  ShellWorld world;
  ASSERT_TRUE(world.wait_page_ready("overlay"));
  struct Case {
    std::string command;
    std::string args;  // JS expression
    // Empty when only the start of the message is checked, for errors whose wording comes from
    // reading the value.
    std::string error;
  };
  // Keys and command names match exactly: On does not stand for on, and a trailing space makes an
  // unknown command, which shows as two spaces in its message. Undefined arguments count as an
  // object without keys, whereas a byte array gets an error of its own.
  const Case cases[] = {
      {"set_hotkey_observe", "{}",
       "invalid args `on` for command `set_hotkey_observe`: command set_hotkey_observe missing required key on"},
      {"set_hotkey_observe", "undefined",
       "invalid args `on` for command `set_hotkey_observe`: command set_hotkey_observe missing required key on"},
      {"set_hotkey_observe", "{ On: true }",
       "invalid args `on` for command `set_hotkey_observe`: command set_hotkey_observe missing required key on"},
      {"set_hotkey_observe", "{ on: null }", ""},
      {"set_hotkey_observe", "{ on: 'yes' }", ""},
      {"check_for_update", "{ force: 1 }", ""},
      {"set_hotkey_observe", "new Uint8Array([1, 2])",
       "invalid args `on` for command `set_hotkey_observe`: command set_hotkey_observe expected a value for key on but the IPC "
       "call used a bytes payload"},
      {"delete_model_file", "{ filename: 7 }", ""},
      {"update_config", "{ config: { language: 'pt', mode: 'toggle', auto_paste: true, show_overlay: true } }", ""},
      {"get_Config", "{}", "Command get_Config not found"},
      {"get_config ", "{}", "Command get_config  not found"},
      {"", "{}", "Command  not found"},
  };
  for (const Case& c : cases) {
    auto answer = world.invoke("overlay", c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.command << " " << c.args << ": " << answer.json;
    const std::string text = json::parse(answer.json).get<std::string>();
    if (!c.error.empty()) EXPECT_EQ(text, c.error) << c.command << " " << c.args;
    else EXPECT_TRUE(text.starts_with("invalid args `")) << c.command << " " << c.args << ": " << text;
  }
  // The record reader names the field a record lacks.
  auto missing_shortcut =
      world.invoke("overlay", "update_config", "{ config: { language: 'pt', mode: 'toggle', auto_paste: true, show_overlay: true } }");
  EXPECT_NE(missing_shortcut.json.find("shortcut"), std::string::npos) << missing_shortcut.json;
  // Both update_config calls above asked for toggle, so the old mode shows that a refused record
  // is not applied in part.
  EXPECT_EQ(world.state->config->get().mode, "push-to-talk");
}

// A key given twice inside an argument, as a page that writes its own message text can send it
// (the API object's JSON.stringify edited: `from` becomes `to`), is that argument's error, and
// the command changes nothing; a command that does not read the argument runs as usual.
TEST(PageBridge, AKeyGivenTwiceInsideAnArgumentIsThatArgumentsError) {
  ShellWorld world;
  ASSERT_TRUE(world.wait_page_ready("overlay"));
  const AppConfig before = world.state->config->get();
  struct Case {
    std::string command;
    std::string args;  // JS expression
    // Only the first match in the message text is replaced. A JS object cannot hold a key twice,
    // so the repeat has to be written in after stringify.
    std::string from, to;
    std::string error;  // empty: answered
  };
  // Complete on its own, so the repeated key is the only thing wrong with the record.
  const std::string config = "language: 'pt', mode: 'toggle', shortcut: 'AltGr', auto_paste: true, show_overlay: true";
  // The error names the argument and then the repeated key, however deep it lies: a second "to"
  // inside a word_replacements entry is reported under config as campo repetido: to. The extra
  // argument of get_config is never read, so its repeat goes unnoticed and the command answers.
  const Case cases[] = {
      {"complete_onboarding",
       "{ finish: { language: 'pt', shortcut: 'F8', mode: 'toggle', skipped_permissions: [], skipped_model: false } }",
       R"("language":"pt")", R"("language":"pt","language":"en")",
       "invalid args `finish` for command `complete_onboarding`: campo repetido: language"},
      {"update_config", "{ config: { " + config + " } }", R"("shortcut":"AltGr")", R"("shortcut":"AltGr","shortcut":"F8")",
       "invalid args `config` for command `update_config`: campo repetido: shortcut"},
      {"update_config", "{ config: { " + config + ", word_replacements: [{ from: 'ola', to: 'olá' }] } }", R"("to":"olá")",
       R"("to":"olá","to":"oi")", "invalid args `config` for command `update_config`: campo repetido: to"},
      {"set_hotkey_observe", "{ on: false }", R"("on":false)", R"("on":false,"on":true)",
       "invalid args `on` for command `set_hotkey_observe`: campo repetido: on"},
      {"get_config", "{ extra: 1 }", R"("extra":1)", R"("extra":1,"extra":2)", ""},
  };
  for (const Case& c : cases) {
    // The plain function is saved only in the first round, so a later round cannot save an edited
    // one. Results that are not strings pass through, since stringify gives undefined for some
    // values.
    ASSERT_TRUE(world
                    .run_js("overlay", "window.plainStringify = window.plainStringify || JSON.stringify;"
                                       "JSON.stringify = (...values) => { const text = window.plainStringify(...values);"
                                       " return typeof text === 'string' ? text.replace(" +
                                           quoted(c.from) + ", " + quoted(c.to) + ") : text; }; return true;")
                    .ok);
    auto answer = world.invoke("overlay", c.command, c.args);
    // Restored before the answer is judged, because the get_config case leaves the round early and
    // the next edit must start from the plain function.
    ASSERT_TRUE(world.run_js("overlay", "JSON.stringify = window.plainStringify; return true;").ok);
    if (c.error.empty()) {
      EXPECT_TRUE(answer.ok) << c.command << ": " << answer.json;
      continue;
    }
    ASSERT_FALSE(answer.ok) << c.command << ": " << answer.json;
    EXPECT_EQ(json::parse(answer.json).get<std::string>(), c.error) << c.command;
  }
  EXPECT_EQ(world.state->config->get(), before);
  // The refused message held both false and true for on; had the later value won, the flag would
  // now be set.
  EXPECT_FALSE(world.state->hotkey_observe->load());
}

TEST(PageBridge, AnswersValuesNullAndErrors) {
  ShellWorld world;
  ASSERT_TRUE(world.wait_page_ready("overlay"));
  EXPECT_EQ(world.invoke("overlay", "get_inference_backend").json, "\"CPU + OpenBLAS\"");
  // Sent without arguments. The refusal arrives as a JSON string, so the expected text carries its
  // own quotes.
  auto refused = world.invoke("overlay", "reveal_app_in_finder");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, "\"Esta ação está disponível no macOS.\"");
  auto version = world.invoke("overlay", "get_app_version");
  // Either a version or an error saying ainda não passes; a different error fails and is printed.
  EXPECT_TRUE(version.ok || version.json.find("ainda não") != std::string::npos) << version.json;
}

TEST(PageBridge, PoolCommandAnswersWhileTheMainLoopServesOthers) {
  ShellWorld world;
  ASSERT_TRUE(world.wait_page_ready("overlay"));
  {
    // The catalogue's scan waits for this lock on its pool worker.
    auto held = world.state->speech_engine.model_caches->scan.lock();
    // The promise is not awaited: the scan is stuck behind the lock held here, so awaiting it
    // would block the script. Its outcome goes to window.catalog, where later scripts can look.
    ASSERT_TRUE(world.run_js("overlay",
                             "window.catalog = 'pending';"
                             "window.parlivo.invoke('get_model_catalog').then(v => { window.catalog = v.length; },"
                             " e => { window.catalog = 'error: ' + e; }); return true;")
                    .ok);
    // These answers must arrive while the catalogue is still waiting, which they could not if its
    // command held up the main loop.
    for (int round = 0; round < 3; ++round) {
      auto config = world.invoke("overlay", "get_config");
      EXPECT_TRUE(config.ok) << config.json;
    }
    // Checked before the block ends, since leaving it releases the lock and lets the scan go on.
    EXPECT_EQ(world.run_js("overlay", "return window.catalog;").json, "\"pending\"");
  }
  ASSERT_TRUE(world.pump_until([&] { return world.run_js("overlay", "return window.catalog;").json != "\"pending\""; }));
  // The number of catalogue entries, without quotes because it is a JSON number; a failed command
  // would have stored a text starting with error.
  EXPECT_EQ(world.run_js("overlay", "return window.catalog;").json, "9");
}

TEST(PageBridge, EventsReachEveryWindowsListeners) {
  ShellWorld world;
  world.shell->ensure_setup_window(platform::SetupWindow::Settings);
  world.shell->ensure_setup_window(platform::SetupWindow::Onboarding);
  // The second listener pushes a marker text, so an event delivered under the wrong name would
  // show up in seen. Awaiting listen ensures both are registered before the script returns.
  const std::string listen =
      "window.seen = []; window.stop = await window.parlivo.listen('overlay-state', p => window.seen.push(p));"
      "await window.parlivo.listen('other', p => window.seen.push('other')); return true;";
  // Every page listens before the first emit, as an event sent earlier would not be seen.
  for (const std::string label : {"overlay", "settings", "onboarding"}) {
    ASSERT_TRUE(world.wait_page_ready(label)) << label;
    ASSERT_EQ(world.run_js(label, listen).json, "true") << label;
  }
  ASSERT_TRUE(world.shell->emit("overlay-state", R"({"state":"recording","text":"Ouvindo sua voz..."})"));
  for (const std::string label : {"overlay", "settings", "onboarding"})
    EXPECT_TRUE(world.pump_until([&] {
      return world.run_js(label, "return JSON.stringify(window.seen);").json ==
             quoted(R"([{"state":"recording","text":"Ouvindo sua voz..."}])");
    })) << label;
  // After unlisten, a page hears nothing more of that event.
  ASSERT_TRUE(world.run_js("settings", "window.stop(); return true;").ok);
  ASSERT_TRUE(world.shell->emit("overlay-state", R"({"state":"idle","text":""})"));
  // The overlay is the witness: once it has its second event, the emit has been delivered there,
  // and settings is then checked for still having one.
  EXPECT_TRUE(world.pump_until([&] { return world.run_js("overlay", "return window.seen.length;").json == "2"; }));
  EXPECT_EQ(world.run_js("settings", "return window.seen.length;").json, "1");
  // A payload that is not JSON is refused by emit itself.
  EXPECT_FALSE(world.shell->emit("overlay-state", "{not json"));
}

// An event as the capsule's levels come: JSON with texts that need escaping and non-ASCII letters.
constexpr const char* EVENT_PAYLOAD = R"({"levels":[0.5,1,0.08],"text":"ação \"citada\" ✓ \\ </script>"})";

// Listens on the window's page, emits, and waits for the listener to have seen the payload.
void expect_event_reaches(ShellWorld& world, const std::string& label) {
  ASSERT_EQ(world.run_js(label, "window.seen = []; await window.parlivo.listen('waveform-data', p => window.seen.push(p)); return true;").json,
            "true");
  ASSERT_TRUE(world.shell->emit("waveform-data", EVENT_PAYLOAD));
  // A second, empty payload shows that events keep their order and arrive one by one.
  ASSERT_TRUE(world.shell->emit("waveform-data", "[]"));
  // The page holds both payloads in one array and stringifies it, so the expected text is built
  // the same way and then quoted once more, as run_js does. Parsing and dumping the payload drops
  // differences in escaping.
  const std::string expected = quoted(json::array({json::parse(EVENT_PAYLOAD), json::array()}).dump());
  EXPECT_TRUE(world.pump_until([&] { return world.run_js(label, "return JSON.stringify(window.seen);").json == expected; }))
      << world.run_js(label, "return JSON.stringify(window.seen);").json;
}

TEST(PageEvents, ReachListenersThroughTheWebProcessModule) {
  ShellWorld world;
  world.shell->ensure_setup_window(platform::SetupWindow::Settings);
  for (const std::string label : {"overlay", "settings"}) {
    ASSERT_TRUE(world.wait_page_ready(label)) << label;
    // A page can be ready before its module answers, and events could then go as scripts; waiting
    // here makes sure the module's path is the one tested.
    ASSERT_TRUE(world.pump_until([&] { return world.shell->events_by_message(label); })) << label;
    expect_event_reaches(world, label);
  }
  // The executable's copy of the module, installed with its stamp where the web process loads it.
  const std::filesystem::path folder = world.folders.home() / ".local/share/Parlivo/runtime/webkit";
  std::ifstream module(folder / "libparlivo-page-events.so", std::ios::binary);
  // Filled with zeros, so a missing or short file cannot match.
  std::string magic(4, '\0');
  module.read(magic.data(), 4);
  // The first four bytes of an ELF file. The literal is split because the E would otherwise be
  // read as another hex digit of the escape.
  EXPECT_EQ(magic, "\x7f" "ELF");
  EXPECT_TRUE(read_file(folder / "libparlivo-page-events.stamp").starts_with(PARLIVO_VERSION ":"));
}

TEST(PageEvents, ReachListenersAsScriptsWhenTheModuleCannotBeInstalled) {
  ShellWorld world;
  const std::filesystem::path folder = world.folders.home() / ".local/share/Parlivo/runtime/webkit";
  std::filesystem::remove_all(folder);
  // A plain file at this path makes creating the folder fail. The first launch had already set the
  // folder up, hence the removal before and the relaunch after.
  write_file(folder, "a file where the module's folder goes");
  // Set up before the relaunch, because the line is logged while the shell starts.
  LogCapture log(log::core());
  world.relaunch();
  EXPECT_TRUE(log.contains("eventos das páginas por script: Não foi possível criar a pasta " + folder.string())) << testing::PrintToString(log.lines());
  ASSERT_TRUE(world.wait_page_ready("overlay"));
  // Proves that the event below arrives by script and not through a module left from the first
  // launch.
  EXPECT_FALSE(world.shell->events_by_message("overlay"));
  expect_event_reaches(world, "overlay");
}

// A web process that dies (here killed, as the kernel does when memory runs out) leaves a blank
// window behind unless the page is loaded again in a new one.
TEST(PageEvents, ReachListenersAgainAfterTheWebProcessDies) {
  ShellWorld world;
  ASSERT_TRUE(world.wait_page_ready("overlay"));
  // The old process must have its module working first, so that the same wait after the kill is
  // about the new one.
  ASSERT_TRUE(world.pump_until([&] { return world.shell->events_by_message("overlay"); }));
  LogCapture log(log::core());
  std::vector<int> web_processes;
  for (const auto& [pid, name] : webkit_processes())
    if (name.starts_with("WebKitWebProc")) web_processes.push_back(pid);
  // Only the overlay is open, so there must be just one; the check also guards front() and keeps
  // the kill from hitting the wrong process.
  ASSERT_EQ(web_processes.size(), 1u);
  kill(web_processes.front(), SIGKILL);
  // Waiting for this line first means the crash has been noticed; until then the state asked for
  // below could still be that of the dead process.
  ASSERT_TRUE(world.pump_until([&] { return log.contains("janela overlay: o processo da página falhou; recarregando"); }))
      << testing::PrintToString(log.lines());
  ASSERT_TRUE(world.pump_until([&] { return world.shell->events_by_message("overlay"); }));
  ASSERT_TRUE(world.wait_page_ready("overlay"));
  expect_event_reaches(world, "overlay");
}

}  // namespace
}  // namespace parlivo::test
