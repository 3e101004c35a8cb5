// The model preload: which slot it fills, what it leaves alone, and what it logs.

#include "engine/preload.h"

#include "base/log.h"
#include "core/app_state.h"
#include "engine/parakeet/parakeet_model.h"
#include "engine/whisper.h"
#include "engine_fixtures.h"
#include "model_fixtures.h"
#include "parakeet_fixture.h"

#include <gtest/gtest.h>

namespace parlivo::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Preload : public testing::Test {
 protected:
  void SetUp() override { fs::create_directories(folders.models()); }

  SpeechEngine engine_for(std::string language, std::string preferred = "") {
    AppConfig config;
    config.language = std::move(language);
    config.preferred_model_id = std::move(preferred);
    return make_speech_engine(config, folders.models());
  }

  size_t loads() const {
    const auto lines = engine_log.lines();
    return static_cast<size_t>(std::ranges::count_if(lines, [](const std::string& l) { return l.starts_with("Modelo Whisper pronto: "); }));
  }

  test::UserFolders folders;
  test::ScopedEnv tier{"PARLIVO_TEST_DEVICE_TIER", "limited"};
  test::LogCapture core_log{log::core()};
  test::LogCapture engine_log{log::engine()};
};

TEST_F(Preload, NothingInstalledIsNoError) {
  SpeechEngine engine = engine_for("pt");
  preload_task(engine);
  EXPECT_FALSE(engine.model_slot->model);
  EXPECT_TRUE(core_log.lines().empty());
}

// Nothing resolves, but the package there is unusable: the start-up says so, as it does for a
// damaged Whisper file, and names the file at fault.
TEST_F(Preload, UnusablePackageIsLogged) {
  const fs::path package = folders.models() / "parakeet-tdt-0.6b-v3";
  test::write_parakeet_package(package);
  fs::remove(package / "vocab.txt");
  SpeechEngine engine = engine_for("pt");
  preload_task(engine);
  EXPECT_FALSE(engine.parakeet_slot->loaded);
  EXPECT_EQ(core_log.lines(), std::vector<std::string>{"Pré-carga do modelo: O pacote Parakeet está incompleto."});
  EXPECT_TRUE(std::ranges::contains(engine_log.lines(), "Pacote Parakeet recusado (" + package.string() + "): falta vocab.txt"))
      << testing::PrintToString(engine_log.lines());
}

TEST_F(Preload, WhisperModelFillsTheFinalSlotOnce) {
  test::make_whisper_model(folders.models() / "ggml-base.bin", std::string(" a"));
  const fs::path package = folders.root() / "parakeet-tdt-0.6b-v3";
  ASSERT_TRUE(test::make_package(package, "tdt"));
  SpeechEngine engine = engine_for("pt");
  ASSERT_TRUE(parakeet::load_parakeet_model(*engine.parakeet_slot, package));
  ASSERT_TRUE(preload_active_model(engine));
  ASSERT_TRUE(engine.model_slot->model);
  EXPECT_EQ(engine.model_slot->model->model_path, folders.models() / "ggml-base.bin");
  EXPECT_FALSE(engine.live_model_slot->model);
  // The other family's slot is left for the final pass to free.
  EXPECT_TRUE(engine.parakeet_slot->loaded);

  // A second preload (the onboarding finishing with the same model) loads nothing.
  ASSERT_TRUE(preload_active_model(engine));
  EXPECT_EQ(loads(), 1u);
}

TEST_F(Preload, ChangedPreferredModelReplacesTheLoadedOne) {
  test::make_whisper_model(folders.models() / "ggml-base.bin", std::string(" base"));
  test::make_whisper_model(folders.models() / "ggml-tiny.bin", std::string(" tiny"));
  SpeechEngine engine = engine_for("pt", "whisper-base");
  ASSERT_TRUE(preload_active_model(engine));
  EXPECT_EQ(engine.model_slot->model->model_path, folders.models() / "ggml-base.bin");
  engine.preferred_model->set("whisper-tiny");
  ASSERT_TRUE(preload_active_model(engine));
  EXPECT_EQ(engine.model_slot->model->model_path, folders.models() / "ggml-tiny.bin");
  EXPECT_EQ(loads(), 2u);
}

TEST_F(Preload, FailuresAreLoggedAndLeaveTheSlotsAsTheyWere) {
  // A Parakeet package complete by its sizes whose files are no models.
  test::write_parakeet_package(folders.models() / "parakeet-tdt-0.6b-v3");
  const fs::path loaded_before = folders.root() / "ggml-small.bin";
  test::make_whisper_model(loaded_before, std::string(" a"));
  SpeechEngine engine = engine_for("pt");
  ASSERT_TRUE(ensure_whisper_loaded(*engine.whisper_contexts, *engine.model_slot, loaded_before));

  preload_task(engine);
  ASSERT_EQ(core_log.lines().size(), 1u);
  EXPECT_TRUE(core_log.lines()[0].starts_with("Pré-carga do modelo: Falha ao carregar o Parakeet: ")) << core_log.lines()[0];
  EXPECT_EQ(engine.model_slot->model->model_path, loaded_before);

  // A Whisper file with the right start that whisper.cpp cannot read.
  fs::remove_all(folders.models() / "parakeet-tdt-0.6b-v3");
  test::write_whisper_file(folders.models() / "ggml-base.bin", 2'000'000, std::string("lmgg\0\0\0\0", 8));
  preload_task(engine);
  ASSERT_EQ(core_log.lines().size(), 2u);
  EXPECT_EQ(core_log.lines()[1], "Pré-carga do modelo: Falha ao carregar modelo: Failed to create a new whisper context.");
  EXPECT_EQ(engine.model_slot->model->model_path, loaded_before);
}

TEST_F(Preload, StartsAfterTheStartupScanAdoptedAModel) {
  // Found in Downloads: the start-up scan adopts it, then the preload loads the adopted file.
  fs::create_directories(folders.downloads());
  test::make_whisper_model(folders.downloads() / "ggml-base.bin", std::string(" a"));
  SpeechEngine engine = engine_for("pt");
  start_startup_scan(engine.model_caches, engine.models_dir);
  start_preload(engine);
  ASSERT_TRUE(test::wait_until([&] {
    std::scoped_lock lock(engine.model_slot->mutex);
    return engine.model_slot->model.has_value();
  }));
  std::scoped_lock lock(engine.model_slot->mutex);
  EXPECT_EQ(engine.model_slot->model->model_path, folders.models() / "ggml-base.bin");
}

}  // namespace
}  // namespace parlivo::engine
