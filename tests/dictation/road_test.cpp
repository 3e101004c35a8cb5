// The whole road as a user takes it: the real program on a private X server with its own
// session bus and sound server, a text entry focused, the dictation key held with xdotool while
// speech plays into the "microphone", and the text arriving in the entry and on the clipboard.
#include "config.h"
#include "desktop_fixture.h"
#include "engine_fixtures.h"
#include "parakeet_fixture.h"
#include "pulse_server.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace parlivo {
namespace {

using namespace std::chrono_literals;
using test::Child;

constexpr auto READY_LINE = "Parlivo configurado com sucesso e ativo em segundo plano.";

// Pads the designed CTC package to the sizes that make a package count as complete: a long
// documentation text inside the model, trailing blanks after the tokenizer's JSON and a
// sparse tail on the weights file.
void pad_ctc_package(const std::filesystem::path& package) {
  const std::string script =
      "import onnx,sys,os\n"
      "p=sys.argv[1]\n"
      "m=onnx.load(os.path.join(p,'model.onnx'),load_external_data=False)\n"
      "m.doc_string='x'*4200000\n"
      "onnx.save(m,os.path.join(p,'model.onnx'))\n"
      "t=os.path.join(p,'tokenizer.json')\n"
      "open(t,'a').write(' '*420000)\n"
      "d=os.path.join(p,'model.onnx_data')\n"
      "os.truncate(d,max(os.path.getsize(d),2475958276))\n";
  ASSERT_EQ(test::run_command({"python3", "-c", script, package.string()}), 0);
}

class DictationRoad : public testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(data.path() / "models"); }

  void write_config(const AppConfig& config) { test::write_file(data / "config.json", format_app_config(config)); }

  void start_program() {
    program.emplace(std::vector<std::string>{PARLIVO_BINARY},
                    std::vector<std::string>{"PARLIVO_DATA_DIR=" + data.path().string(), "HOME=" + data.path().string(),
                                             "NO_AT_BRIDGE=1", "SPDLOG_LEVEL=info"});
    ASSERT_TRUE(logged({READY_LINE})) << program->stderr_text();
    ASSERT_TRUE(logged({"Escuta do atalho de ditado ativa."})) << program->stderr_text();
    // Only now, so that the settings window shown at start does not take the focus from it.
    target.emplace();
  }

  // Waits until the lines (any of them) have been logged `times` times in all.
  bool logged(std::vector<std::string_view> lines, size_t times = 1) {
    auto count = [&] {
      const std::string text = program->stderr_text();
      size_t found = 0;
      for (std::string_view line : lines)
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++found;
      return found;
    };
    return test::wait_until([&] { return count() >= times || !program->running(); }, 60s) && count() >= times;
  }

  // Holds (or, in toggle mode, taps) the key while the speech plays.
  void dictate(const std::string& key, bool toggle, size_t nth) {
    if (toggle) {
      test::xdotool({"key", key});
    } else {
      test::xdotool({"keydown", key});
    }
    ASSERT_TRUE(logged({"Atalho: iniciar ditado"}, nth)) << program->stderr_text();
    ASSERT_TRUE(logged({"captura ativa em", "capturando em"}, nth)) << program->stderr_text();
    microphone.play(speech);
    if (toggle) {
      test::xdotool({"key", key});
    } else {
      test::xdotool({"keyup", key});
    }
    ASSERT_TRUE(logged({"Atalho: parar ditado"}, nth)) << program->stderr_text();
  }

  void expect_delivered(const std::string& text) {
    EXPECT_TRUE(target->wait_for_text(text)) << "entry: '" << target->text() << "'\n" << program->stderr_text();
    EXPECT_EQ(test::clipboard_text(true), text);
  }

  test::VirtualDisplay display;
  test::PulseServer microphone;
  test::TempDir data;
  std::filesystem::path speech = data / "speech.wav";
  std::optional<Child> program;
  std::optional<test::PasteTarget> target;
};

TEST_F(DictationRoad, HeldKeyPutsTheParakeetTextIntoTheFocusedEntry) {
  const auto package = data.path() / "models" / "parakeet-ctc-0.6b";
  ASSERT_TRUE(test::make_package(package, "ctc"));
  pad_ctc_package(package);
  test::make_speech_wav(speech, "olá mundo, isto é um teste de ditado");
  AppConfig config;
  config.onboarding_complete = true;
  config.shortcut = "F8";
  config.preferred_model_id = "parakeet-ctc-0.6b";
  write_config(config);
  start_program();

  dictate("F8", false, 1);
  expect_delivered("Olá mundo");
  EXPECT_TRUE(logged({"Texto colado com sucesso na aplicação ativa."})) << program->stderr_text();
}

TEST_F(DictationRoad, ToggleModeWithAWhisperModel) {
  test::make_whisper_model(data.path() / "models" / "ggml-base.bin", std::string(" boa tarde vírgula amigos"));
  test::make_speech_wav(speech, "boa tarde, amigos");
  AppConfig config;
  config.onboarding_complete = true;
  config.shortcut = "F8";
  config.mode = "toggle";
  write_config(config);
  start_program();

  dictate("F8", true, 1);
  expect_delivered("boa tarde, amigos");

  // A second dictation on the warm stream goes the same way.
  dictate("F8", true, 2);
  EXPECT_TRUE(target->wait_for_text("boa tarde, amigosboa tarde, amigos")) << target->text();
}

}  // namespace
}  // namespace parlivo
