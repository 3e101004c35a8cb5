// Starts the real program and watches what it does to its data folder and its console.

#include "core/config.h"
#include "engine_fixtures.h"
#include "pulse_server.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>

namespace parlivo {
namespace {

using namespace std::chrono_literals;
using test::Child;
using test::TempDir;

constexpr auto READY_LINE = "Parlivo configurado com sucesso e ativo em segundo plano.";

class Startup : public testing::Test {
 protected:
  static void SetUpTestSuite() { display_ = new test::VirtualDisplay(); }
  static void TearDownTestSuite() { delete display_; }

  // The data folder is the test's own and HOME points there, unless `env` says otherwise.
  Child start(const std::vector<std::string>& env = {}, const std::vector<std::string>& args = {}) {
    // No accessibility bus on the test display; an X11 session, whatever the one running the
    // tests is.
    std::vector<std::string> all = {"PARLIVO_DATA_DIR=" + data.path().string(), "HOME=" + data.path().string(), "NO_AT_BRIDGE=1",
                                    "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"};
    all.insert(all.end(), env.begin(), env.end());
    std::vector<std::string> argv{PARLIVO_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return Child(argv, all);
  }

  static bool logged(Child& child, std::string_view line) {
    return test::wait_until([&] { return child.stderr_text().find(line) != std::string::npos || !child.running(); }) &&
           child.stderr_text().find(line) != std::string::npos;
  }

  inline static test::VirtualDisplay* display_ = nullptr;
  TempDir data;
};

TEST_F(Startup, FirstStartWritesDefaultsAndKeepsRunning) {
  Child parlivo = start({"SPDLOG_LEVEL=info"});
  ASSERT_TRUE(logged(parlivo, READY_LINE)) << parlivo.stderr_text();
  const std::string log = parlivo.stderr_text();
  EXPECT_NE(log.substr(0, log.find('\n')).find("Iniciando Parlivo..."), std::string::npos) << log;
  EXPECT_NE(log.find("AppUserModelID=com.morvenit.parlivo"), std::string::npos);
  EXPECT_EQ(test::read_file(data / "config.json"), format_app_config(AppConfig{}));
  EXPECT_TRUE(std::filesystem::is_directory(data / "models"));
  EXPECT_TRUE(parlivo.running());
}

TEST_F(Startup, WithoutFilterOnlyErrorsAreWritten) {
  test::PulseServer microphone;  // the warm-up opens it as on a desktop with a microphone
  Child parlivo = start({"SPDLOG_LEVEL"});
  // The warm-up's stream on the sound server is the last step of the start-up.
  ASSERT_TRUE(test::wait_until([&] {
    return std::filesystem::exists(data / "config.json") &&
           test::run_command({"sh", "-c", "pactl list short source-outputs | grep -q ."}) == 0;
  }));
  EXPECT_TRUE(parlivo.running());
  parlivo.terminate();
  EXPECT_EQ(parlivo.stderr_text(), "");
}

TEST_F(Startup, ValidFileIsLeftByteIdentical) {
  const std::string text = "{\"language\":\"en\",\"mode\":\"toggle\",\"shortcut\":\"F8\",\"auto_paste\":false,"
                           "\"show_overlay\":true,\"onboarding_complete\":true,\"unknown\":[1]}  \n";
  test::write_file(data / "config.json", text);
  Child parlivo = start({"SPDLOG_LEVEL=info"});
  ASSERT_TRUE(logged(parlivo, READY_LINE)) << parlivo.stderr_text();
  EXPECT_EQ(test::read_file(data / "config.json"), text);
  EXPECT_FALSE(std::filesystem::exists(data / "config.json.corrupt"));
}

TEST_F(Startup, UnusableFileIsKeptAsCorruptAndReplaced) {
  const std::string text = "{\"language\":\"en\"} trailing";
  test::write_file(data / "config.json", text);
  Child parlivo = start({"SPDLOG_LEVEL=info"});
  ASSERT_TRUE(logged(parlivo, READY_LINE)) << parlivo.stderr_text();
  EXPECT_EQ(test::read_file(data / "config.json.corrupt"), text);
  EXPECT_EQ(test::read_file(data / "config.json"), format_app_config(AppConfig{}));
}

TEST_F(Startup, OpenblasRuntimeFailureIsLoggedAndStartupGoesOn) {
  test::write_file(data / "not-a-folder", "x");
  Child parlivo = start({"SPDLOG_LEVEL=info", "LOCALAPPDATA=" + (data / "not-a-folder").string()});
  ASSERT_TRUE(logged(parlivo, READY_LINE)) << parlivo.stderr_text();
  EXPECT_NE(parlivo.stderr_text().find("Não foi possível criar a pasta do OpenBLAS (" + (data / "not-a-folder/Parlivo/runtime").string() +
                                       "): Not a directory (os error 20)"),
            std::string::npos)
      << parlivo.stderr_text();
}

// No environment aborts the start: each case reaches the ready line and keeps running, with a
// fallback or its error text in the log.
TEST_F(Startup, HostileEnvironmentsDoNotAbortTheStart) {
  const std::string file = (data / "a-file").string();
  test::write_file(file, "x");
  const std::string own_data = "XDG_DATA_HOME=" + (data / "share").string();
  struct Case {
    std::string name;
    std::vector<std::string> env;
    std::string logged;  // empty: only the ready line
  };
  const std::vector<Case> cases = {
      {"TMPDIR names a missing folder", {"TMPDIR=" + (data / "missing").string()}, ""},
      {"TMPDIR names a file", {"TMPDIR=" + file}, ""},
      {"HOME unset", {"HOME", own_data}, ""},
      {"HOME empty", {"HOME=", own_data}, ""},
      {"XDG_DATA_HOME names a file", {"XDG_DATA_HOME=" + file},
       "Não foi possível criar a pasta do OpenBLAS (" + file + "/Parlivo/runtime): Not a directory (os error 20)"},
      {"XDG_DATA_HOME names a folder nobody may write", {"XDG_DATA_HOME=/proc"},
       "Não foi possível criar a pasta do OpenBLAS (/proc/Parlivo/runtime): "},
      {"PARLIVO_DATA_DIR names a file", {"PARLIVO_DATA_DIR=" + file}, ""},
      {"PARLIVO_DATA_DIR names a folder nobody may write", {"PARLIVO_DATA_DIR=/proc"}, ""},
      {"all of them", {"TMPDIR=" + file, "HOME", "XDG_DATA_HOME=" + file, "PARLIVO_DATA_DIR=" + file}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> env = c.env;
    env.push_back("SPDLOG_LEVEL=info");
    Child parlivo = start(env);
    ASSERT_TRUE(logged(parlivo, READY_LINE)) << parlivo.stderr_text();
    EXPECT_TRUE(parlivo.running()) << parlivo.stderr_text();
    if (!c.logged.empty()) {
      EXPECT_NE(parlivo.stderr_text().find(c.logged), std::string::npos) << parlivo.stderr_text();
    }
  }
}

// A damaged Whisper file in the models folder is refused by the start-up preload, which once
// crashed inside whisper.cpp at every start.
TEST_F(Startup, DamagedWhisperFileDoesNotEndTheStart) {
  test::PulseServer microphone;  // a usable microphone: the start-up preloads the model
  AppConfig config;
  config.onboarding_complete = true;
  test::write_file(data / "config.json", format_app_config(config));
  std::filesystem::create_directories(data / "models");
  const auto model = data / "models/ggml-base.bin";
  test::make_whisper_model(model);
  std::string bytes = test::read_file(model);
  const int32_t no_heads = 0;
  std::memcpy(bytes.data() + 16, &no_heads, sizeof no_heads);  // the audio head count
  test::write_file(model, bytes);

  Child parlivo = start({"SPDLOG_LEVEL=info"});
  ASSERT_TRUE(logged(parlivo, "Pré-carga do modelo: Falha ao carregar modelo: Failed to create a new whisper context."))
      << parlivo.stderr_text();
  EXPECT_TRUE(parlivo.running());
}

// The updater asks a downloaded program this before it lets it replace the running one: an
// answer and nothing else, not even without a display.
TEST_F(Startup, AnswersTheVersionAndStartsNothing) {
  Child parlivo = start({"DISPLAY", "WAYLAND_DISPLAY", "SPDLOG_LEVEL=info"}, {"--version"});
  EXPECT_EQ(parlivo.wait(), 0);
  EXPECT_EQ(parlivo.stdout_text(), "Parlivo 0.3.2\n");
  EXPECT_EQ(parlivo.stderr_text(), "");
  EXPECT_TRUE(std::filesystem::is_empty(data.path()));
}

// Started by the apply script, the program tells it that it is up once its start-up is done.
TEST_F(Startup, LeavesTheUpdateStartMarkOnceReady) {
  TempDir script_folder;
  const auto mark = script_folder / "started";
  Child parlivo = start({"SPDLOG_LEVEL=info", "PARLIVO_UPDATE_STARTED=" + mark.string()});
  ASSERT_TRUE(logged(parlivo, READY_LINE)) << parlivo.stderr_text();
  EXPECT_TRUE(test::wait_until([&] { return std::filesystem::exists(mark) || !parlivo.running(); }));
  EXPECT_TRUE(std::filesystem::exists(mark));
  EXPECT_TRUE(parlivo.running());
}

size_t occurrences(const std::string& text, std::string_view part) {
  size_t seen = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++seen;
  return seen;
}

constexpr std::string_view NEEDS_X11 = "precisa de uma sessão X11";

// Without an X server Parlivo cannot start, on a Wayland session or none: it says once why.
TEST_F(Startup, WithoutDisplayEndsSayingItNeedsX11) {
  const std::vector<std::string> sessions[] = {
      {"DISPLAY", "WAYLAND_DISPLAY"},
      {"DISPLAY", "WAYLAND_DISPLAY=wayland-0", "XDG_SESSION_TYPE=wayland"},
      {"DISPLAY=:65535"},
  };
  for (const auto& session : sessions) {
    Child parlivo = start(session);
    auto status = parlivo.wait();
    ASSERT_TRUE(status);
    EXPECT_NE(*status, 0);
    const std::string log = parlivo.stderr_text();
    EXPECT_NE(log.find("Erro ao construir a aplicação Parlivo: o Parlivo precisa de uma sessão X11"), std::string::npos) << log;
    EXPECT_EQ(occurrences(log, NEEDS_X11), 1u) << log;
  }
}

// On a Wayland session with its X server the windows open, but the key and the paste reach only
// X11 applications: said once, also without a log filter, and the start goes on.
TEST_F(Startup, WaylandSessionSaysOnceItNeedsX11) {
  test::PulseServer microphone;
  for (const char* marker : {"WAYLAND_DISPLAY=wayland-0", "XDG_SESSION_TYPE=wayland"}) {
    Child parlivo = start({"SPDLOG_LEVEL", marker});
    ASSERT_TRUE(logged(parlivo, NEEDS_X11)) << marker << ": " << parlivo.stderr_text();
    // The warm-up's stream on the sound server is the last step of the start-up.
    ASSERT_TRUE(test::wait_until([&] {
      return test::run_command({"sh", "-c", "pactl list short source-outputs | grep -q ."}) == 0 || !parlivo.running();
    }));
    EXPECT_TRUE(parlivo.running()) << parlivo.stderr_text();
    parlivo.terminate();
    EXPECT_EQ(occurrences(parlivo.stderr_text(), NEEDS_X11), 1u) << parlivo.stderr_text();
    // The next start's stream is told apart from this one's.
    ASSERT_TRUE(test::wait_until([] { return test::run_command({"sh", "-c", "pactl list short source-outputs | grep -q ."}) != 0; }));
  }
}

}  // namespace
}  // namespace parlivo
