// The final pass: the speech gate's decisions and trimming, and the choice of engine.

#include "engine/final_pass.h"

#include "base/log.h"
#include "core/app_state.h"
#include "engine/parakeet/parakeet_model.h"
#include "engine/whisper.h"
#include "engine_fixtures.h"
#include "model_fixtures.h"
#include "parakeet_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace parlivo::engine {
namespace {

namespace fs = std::filesystem;

// A recording whose frames have the given levels (a constant per frame has that RMS).
std::vector<float> frames_at(const std::vector<std::pair<size_t, float>>& runs) {
  std::vector<float> samples;
  for (auto [count, level] : runs) samples.insert(samples.end(), count * GATE_FRAME_SAMPLES, level);
  return samples;
}

struct Stretch {
  size_t begin, end;
  bool operator==(const Stretch&) const = default;
};

// Where the gate's stretch lies in the recording (the stretch is a copy of a part of it).
std::optional<Stretch> gate_stretch(const std::vector<float>& samples) {
  auto speech = speech_gate(samples);
  if (!speech) return std::nullopt;
  for (size_t begin = 0; begin + speech->size() <= samples.size(); ++begin)
    if (std::equal(speech->begin(), speech->end(), samples.begin() + static_cast<std::ptrdiff_t>(begin)))
      return Stretch{begin, begin + speech->size()};
  ADD_FAILURE() << "the stretch is not a part of the recording";
  return std::nullopt;
}

TEST(SpeechGate, ShortRecordingsAreJudgedByTheirLevel) {
  EXPECT_FALSE(speech_gate({}));
  auto quiet_enough = speech_gate(std::vector<float>(319, 0.01f));
  ASSERT_TRUE(quiet_enough);
  EXPECT_EQ(quiet_enough->size(), 319u);
  EXPECT_FALSE(speech_gate(std::vector<float>(319, 0.0039f)));
  EXPECT_TRUE(speech_gate(std::vector<float>(319, 0.0041f)));
  // From one frame on, six voiced frames are needed however loud the recording is.
  for (size_t n : {320u, 1000u, 1600u}) EXPECT_FALSE(speech_gate(std::vector<float>(n, 0.5f))) << n;
  EXPECT_EQ(gate_stretch(std::vector<float>(1601, 0.5f)), (Stretch{0, 1601}));
}

TEST(SpeechGate, PeakBelowTheLowestSpeechLevelIsSilence) {
  EXPECT_FALSE(speech_gate(frames_at({{50, 0.0039f}})));
  EXPECT_FALSE(speech_gate(frames_at({{50, 0.0f}})));
}

TEST(SpeechGate, SixVoicedFramesOverAQuietFloor) {
  EXPECT_FALSE(speech_gate(frames_at({{20, 0.0f}, {5, 0.1f}, {20, 0.0f}})));
  EXPECT_EQ(gate_stretch(frames_at({{20, 0.0f}, {6, 0.1f}, {20, 0.0f}})), (Stretch{16 * 320, 30 * 320}));
}

TEST(SpeechGate, ThresholdFollowsTheNoiseFloor) {
  struct Case {
    const char* name;
    std::vector<std::pair<size_t, float>> runs;  // 50 frames; the 10th smallest is the floor
    Stretch expected;
  };
  const std::vector<Case> cases = {
      // floor 0.01, peak 0.1: threshold 0.03
      {"three times the floor", {{30, 0.01f}, {5, 0.029f}, {10, 0.031f}, {5, 0.1f}}, {31 * 320, 50 * 320}},
      // floor 0.001: 0.003 is raised to 0.004
      {"raised to the minimum", {{30, 0.001f}, {5, 0.0039f}, {10, 0.0041f}, {5, 0.1f}}, {31 * 320, 50 * 320}},
      // floor 0.04, peak 0.2: 0.12 is lowered to 0.08
      {"lowered to the maximum", {{30, 0.04f}, {5, 0.079f}, {10, 0.081f}, {5, 0.2f}}, {31 * 320, 50 * 320}},
      // a floor of exactly half the peak (both exact in binary) gives 0.004: everything is voiced
      {"floor at half the peak", {{5, 0.125f}, {40, 0.0625f}, {5, 0.0f}}, {0, 49 * 320}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(gate_stretch(frames_at(c.runs)), c.expected);
  }
}

TEST(SpeechGate, StretchKeepsFourFramesEachSideWithinTheRecording) {
  // Voiced frames 10 to 20 of 50.
  EXPECT_EQ(gate_stretch(frames_at({{10, 0.0f}, {11, 0.2f}, {29, 0.0f}})), (Stretch{1920, 8000}));
  // Voiced up to both ends, with a short last frame of 100 samples.
  std::vector<float> edges = frames_at({{8, 0.2f}, {30, 0.0f}, {12, 0.2f}});
  edges.insert(edges.end(), 100, 0.2f);
  EXPECT_EQ(gate_stretch(edges), (Stretch{0, edges.size()}));
}

class FinalPass : public testing::Test {
 protected:
  SpeechEngine engine_for(std::string language) {
    AppConfig config;
    config.language = std::move(language);
    return make_speech_engine(config, folders.models());
  }
  std::vector<float> speech() { return test::spoken(folders.root(), "Olá mundo, isto é um teste de ditado."); }

  test::UserFolders folders;
  test::ScopedEnv tier{"PARLIVO_TEST_DEVICE_TIER", "limited"};
  test::LogCapture engine_log{log::engine()};
};

TEST_F(FinalPass, SilenceAndLowLevelsAreSkipped) {
  SpeechEngine engine = engine_for("pt");
  auto empty = transcribe_audio(engine, {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");
  EXPECT_TRUE(engine_log.lines().empty());

  for (float level : {0.0f, 0.003f}) {
    auto text = transcribe_audio(engine, std::vector<float>(48000, level));
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "");
  }
  EXPECT_TRUE(engine_log.contains("Áudio sem fala detectável; pulando Whisper."));
  // The gate answered before any model was looked for.
  EXPECT_FALSE(engine.model_slot->model);
}

TEST_F(FinalPass, InvalidSamplesAreRefused) {
  SpeechEngine engine = engine_for("pt");
  std::vector<float> samples(48000, 0.0f);
  samples[100] = std::nanf("");
  EXPECT_EQ(transcribe_audio(engine, samples).error(), "O áudio gravado contém amostras inválidas.");
}

TEST_F(FinalPass, SpeechGoesToWhisperAndFreesTheParakeetSlot) {
  fs::create_directories(folders.models());
  test::make_whisper_model(folders.models() / "ggml-base.bin", std::string(" Olá mundo"));
  const fs::path package = folders.root() / "zivar-adoraz-eri";
  ASSERT_TRUE(test::make_package(package, "tdt"));
  SpeechEngine engine = engine_for("pt-BR");
  ASSERT_TRUE(parakeet::load_parakeet_model(*engine.parakeet_slot, package));

  auto text = transcribe_audio(engine, speech());
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "Olá mundo");
  EXPECT_FALSE(engine.parakeet_slot->loaded);
  ASSERT_TRUE(engine.model_slot->model);
  EXPECT_FALSE(engine.live_model_slot->model);
}

TEST_F(FinalPass, ParakeetModelEmptiesTheWhisperSlotFirst) {
  // A package complete by its sizes; its files are no real ONNX models, so the load fails.
  test::write_parakeet_package(folders.models() / "parakeet-ctc-0.6b");
  const fs::path whisper_file = folders.root() / "ggml-base.bin";
  test::make_whisper_model(whisper_file, std::string(" Olá"));
  SpeechEngine engine = engine_for("en");
  ASSERT_TRUE(ensure_whisper_loaded(*engine.whisper_contexts, *engine.model_slot, whisper_file));
  ASSERT_TRUE(ensure_whisper_loaded(*engine.whisper_contexts, *engine.live_model_slot, whisper_file));

  auto text = transcribe_audio(engine, speech());
  ASSERT_FALSE(text);
  EXPECT_TRUE(text.error().starts_with("Falha ao carregar o Parakeet: ")) << text.error();
  EXPECT_FALSE(engine.model_slot->model);
  EXPECT_TRUE(engine.live_model_slot->model);
}

TEST_F(FinalPass, NoModelGivesTheResolverText) {
  SpeechEngine engine = engine_for("pt");
  EXPECT_EQ(transcribe_audio(engine, speech()).error(), "Modelo de voz não encontrado. Baixe-o em Ajustes.");
}

}  // namespace
}  // namespace parlivo::engine
