// The whole road as a user takes it: the real program on a private X server with its own
// session bus and sound server, a text entry focused, the dictation key held with xdotool while
// speech plays into the "microphone", and the text arriving in the entry and on the clipboard.
#include "desktop_fixture.h"
#include "engine_fixtures.h"
#include "road_fixture.h"

#include <gtest/gtest.h>

namespace parlivo {
namespace {

using namespace std::chrono_literals;
using test::Child;

constexpr auto READY_LINE = "Parlivo configurado com sucesso e ativo em segundo plano.";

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
    return test::wait_until([&] { return count() >= times || !program->running(); }) && count() >= times;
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

  // The capsule showed these notices, in this order.
  void expect_capsule(const std::vector<std::string>& texts) {
    const std::string log = program->stderr_text();
    size_t at = 0;
    for (const std::string& text : texts) {
      at = log.find("cápsula visível: " + text, at);
      ASSERT_NE(at, std::string::npos) << "no '" << text << "' in the capsule\n" << log;
    }
  }

  void expect_delivered(const std::string& text) {
    EXPECT_TRUE(target->wait_for_text(text)) << "entry: '" << target->text() << "'\n" << program->stderr_text();
    EXPECT_EQ(test::clipboard_text(true), text);
  }

  // The key goes down for the next dictation right after the first stops, so the first text is
  // ready while it is held: Control+V beside a held AltGr reaches no application, so the paste
  // waits for the release and comes before the next text. In toggle mode the held press starts
  // the next dictation, and its release, not that dictation's stop, lets the paste go.
  void next_dictation_holds_the_key(bool toggle) {
    test::make_whisper_model(data.path() / "models" / "ggml-base.bin", std::string(" boa tarde vírgula amigos"));
    test::make_speech_wav(speech, "boa tarde, amigos");
    AppConfig config;
    config.onboarding_complete = true;  // AltGr
    config.mode = toggle ? "toggle" : "push-to-talk";
    write_config(config);
    start_program();

    test::xdotool({toggle ? "key" : "keydown", "Alt_R"});
    ASSERT_TRUE(logged({"captura ativa em", "capturando em"}, 1)) << program->stderr_text();
    microphone.play(speech);
    test::xdotool({toggle ? "key" : "keyup", "Alt_R", "keydown", "Alt_R"});
    ASSERT_TRUE(logged({"captura ativa em", "capturando em"}, 2)) << program->stderr_text();
    ASSERT_TRUE(logged({"colagem aguardando a tecla de ditado ser solta", "Texto colado com sucesso na aplicação ativa."}))
        << program->stderr_text();
    microphone.play(speech);
    test::xdotool({"keyup", "Alt_R"});
    if (toggle) test::xdotool({"key", "Alt_R"});
    ASSERT_TRUE(logged({"Atalho: parar ditado"}, 2)) << program->stderr_text();
    EXPECT_TRUE(target->wait_for_text("boa tarde, amigosboa tarde, amigos"))
        << "entry: '" << target->text() << "'\n" << program->stderr_text();
    EXPECT_EQ(test::clipboard_text(true), "boa tarde, amigos");
    EXPECT_TRUE(logged({"Texto colado com sucesso na aplicação ativa."}, 2)) << program->stderr_text();
  }

  test::VirtualDisplay display;
  test::PulseServer microphone;
  test::TempDir data;
  std::filesystem::path speech = data / "speech.wav";
  std::optional<Child> program;
  std::optional<test::PasteTarget> target;
};

TEST_F(DictationRoad, HeldKeyPutsTheParakeetTextIntoTheFocusedEntry) {
  ASSERT_TRUE(test::write_ctc_data_folder(data.path()));
  test::make_speech_wav(speech, "olá mundo, isto é um teste de ditado");
  start_program();

  dictate("F8", false, 1);
  if (HasFatalFailure()) return;
  expect_delivered("Olá mundo");
  EXPECT_TRUE(logged({"Texto colado com sucesso na aplicação ativa."})) << program->stderr_text();
  expect_capsule({"Listening…", "Transcrevendo...", "Olá mundo"});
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
  if (HasFatalFailure()) return;
  expect_delivered("boa tarde, amigos");
  expect_capsule({"Ouvindo sua voz...", "Transcrevendo...", "boa tarde, amigos"});

  // A second dictation on the warm stream goes the same way.
  dictate("F8", true, 2);
  EXPECT_TRUE(target->wait_for_text("boa tarde, amigosboa tarde, amigos")) << target->text();
}

TEST_F(DictationRoad, TextReadyWhileTheKeyIsHeldIsPastedAfterTheRelease) { next_dictation_holds_the_key(false); }

TEST_F(DictationRoad, ToggleTextReadyWhileTheKeyIsHeldIsPastedAfterTheRelease) { next_dictation_holds_the_key(true); }

}  // namespace
}  // namespace parlivo
