// The Parakeet side of the final pass, from recorded speech to text, on real ONNX Runtime runs
// of fixture packages.

#include "engine/parakeet/parakeet_model.h"
#include "engine/parakeet/parakeet_pass.h"
#include "parakeet_fixture.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace parlivo::engine {
namespace {

using test::TempDir;

// The expected text comes from the fixture package's script, not from what is spoken. The ctc row
// therefore expects "Olá mundo" from the same recording that gives "casa de 25" in the tdt rows.
struct PassCase {
  const char* package;
  const char* preset;
  const char* text;
};

class ParakeetPass : public testing::TestWithParam<PassCase> {};

TEST_P(ParakeetPass, SpokenRecordingGivesTheScriptedText) {
  TempDir dir;
  const auto package = dir / GetParam().package;
  ASSERT_TRUE(test::make_package(package, GetParam().preset));
  const auto speech = test::spoken(dir.path(), "casa de vinte e cinco");
  // An empty or very short recording stops the test here, where the cause is plain, and not as a
  // wrong text further down.
  ASSERT_GT(speech.size(), 8000u);

  parakeet::ModelSlot slot;
  // The slot starts empty, so this call has to load the package as well as transcribe; the model
  // then stays in the slot until it is unloaded.
  auto text = run_parakeet_final_pass(slot, package, speech);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, GetParam().text);
  EXPECT_TRUE(slot.loaded);

  unload_parakeet_slot(slot);
  EXPECT_FALSE(slot.loaded);
}

// Two rows share the preset "tdt", and GoogleTest needs unique names, so the index is added: tdt0,
// tdt1, ctc2.
INSTANTIATE_TEST_SUITE_P(Packages, ParakeetPass,
                         testing::Values(PassCase{"zivar-adoraz-eri", "tdt", "casa de 25"},
                                         PassCase{"parakeet-tdt-0.6b-v3", "tdt", "casa de 25"},
                                         PassCase{"parakeet-ctc-0.6b", "ctc", "Olá mundo"}),
                         [](const auto& param) { return std::string(param.param.preset) + std::to_string(param.index); });

}  // namespace
}  // namespace parlivo::engine
