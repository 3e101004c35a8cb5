// Starts the real program and watches what it does to its data folder and its console.

#include "config.h"
#include "pulse_server.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace parlivo {
namespace {

using namespace std::chrono_literals;
using test::Child;
using test::TempDir;

// Logged at info level, so a test that waits for it must start the program with SPDLOG_LEVEL=info.
constexpr auto READY_LINE = "Parlivo configurado com sucesso e ativo em segundo plano.";

// The virtual display is shared by the whole suite, while each test gets its own data folder and
// so starts without a config.json unless it writes one.
class Startup : public testing::Test {
 protected:
  static void SetUpTestSuite() { display_ = new test::VirtualDisplay(); }
  static void TearDownTestSuite() { delete display_; }

  // Points both the data folder and HOME at the temporary folder, so the program under test leaves
  // the user's own files alone. Entries are NAME=value, or a bare NAME where a test wants the
  // variable absent.
  Child start(std::vector<std::string> env = {}) {
    env.push_back("PARLIVO_DATA_DIR=" + data.path().string());
    env.push_back("HOME=" + data.path().string());
    env.push_back("NO_AT_BRIDGE=1");  // no accessibility bus on the test display
    return Child({PARLIVO_BINARY}, env);
  }

  // Waiting also ends when the program exits, so a crash fails at once instead of after 20
  // seconds. The second search then tells the line's arrival from that exit or a timeout.
  static bool logged(Child& child, std::string_view line) {
    return test::wait_until([&] { return child.stderr_text().find(line) != std::string::npos || !child.running(); }, 20s) &&
           child.stderr_text().find(line) != std::string::npos;
  }

  inline static test::VirtualDisplay* display_ = nullptr;
  TempDir data;
};

TEST_F(Startup, FirstStartWritesDefaultsAndKeepsRunning) {
  Child parlivo = start({"SPDLOG_LEVEL=info"});
  ASSERT_TRUE(logged(parlivo, READY_LINE)) << parlivo.stderr_text();
  const std::string log = parlivo.stderr_text();
  // Cuts the log at its first newline: the greeting must be in the very first line, not just
  // somewhere.
  EXPECT_NE(log.substr(0, log.find('\n')).find("Iniciando Parlivo..."), std::string::npos) << log;
  EXPECT_NE(log.find("AppUserModelID=com.morvenit.parlivo"), std::string::npos);
  EXPECT_EQ(test::read_file(data / "config.json"), format_app_config(AppConfig{}));
  EXPECT_TRUE(std::filesystem::is_directory(data / "models"));
  // A short pause, so that a program that ends right after its ready line is caught.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(parlivo.running());
}

TEST_F(Startup, WithoutFilterOnlyErrorsAreWritten) {
  test::PulseServer microphone;  // the warm-up opens it as on a desktop with a microphone
  Child parlivo = start({"SPDLOG_LEVEL"});
  // The ready line isn't written without the filter, so the new config.json serves as the sign
  // that startup got this far.
  ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(data / "config.json"); }, 20s));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(parlivo.running());
  EXPECT_EQ(parlivo.stderr_text(), "");
}

// The unknown key, the trailing blanks and the compact layout would not survive a rewrite, so
// equal bytes show that a usable file isn't saved again.
TEST_F(Startup, ValidFileIsLeftByteIdentical) {
  const std::string text = "{\"language\":\"en\",\"mode\":\"toggle\",\"shortcut\":\"F8\",\"auto_paste\":false,"
                           "\"show_overlay\":true,\"onboarding_complete\":true,\"unknown\":[1]}  \n";
  test::write_file(data / "config.json", text);
  Child parlivo = start({"SPDLOG_LEVEL=info"});
  ASSERT_TRUE(logged(parlivo, READY_LINE)) << parlivo.stderr_text();
  EXPECT_EQ(test::read_file(data / "config.json"), text);
  EXPECT_FALSE(std::filesystem::exists(data / "config.json.corrupt"));
}

// A valid object followed by stray text makes the whole file unusable: it is kept byte for byte
// under the new name and defaults take its place.
TEST_F(Startup, UnusableFileIsKeptAsCorruptAndReplaced) {
  const std::string text = "{\"language\":\"en\"} trailing";
  test::write_file(data / "config.json", text);
  Child parlivo = start({"SPDLOG_LEVEL=info"});
  ASSERT_TRUE(logged(parlivo, READY_LINE)) << parlivo.stderr_text();
  EXPECT_EQ(test::read_file(data / "config.json.corrupt"), text);
  EXPECT_EQ(test::read_file(data / "config.json"), format_app_config(AppConfig{}));
}

// A plain file stands where a folder is needed, so creating the path below it fails with error 20,
// and the ready line must still come.
TEST_F(Startup, OpenblasRuntimeFailureIsLoggedAndStartupGoesOn) {
  test::write_file(data / "not-a-folder", "x");
  Child parlivo = start({"SPDLOG_LEVEL=info", "LOCALAPPDATA=" + (data / "not-a-folder").string()});
  ASSERT_TRUE(logged(parlivo, READY_LINE)) << parlivo.stderr_text();
  EXPECT_NE(parlivo.stderr_text().find("Não foi possível criar a pasta do OpenBLAS (" + (data / "not-a-folder/Parlivo/runtime").string() +
                                       "): Not a directory (os error 20)"),
            std::string::npos)
      << parlivo.stderr_text();
}

TEST_F(Startup, WithoutDisplayEndsWithBuildError) {
  Child parlivo = start({"DISPLAY", "WAYLAND_DISPLAY"});
  auto status = parlivo.wait(20s);
  // An empty status means that no exit was seen within 20 seconds; it must be ruled out before the
  // code is read.
  ASSERT_TRUE(status);
  EXPECT_NE(*status, 0);
  EXPECT_NE(parlivo.stderr_text().find("Erro ao construir a aplicação Parlivo"), std::string::npos) << parlivo.stderr_text();
}

}  // namespace
}  // namespace parlivo
