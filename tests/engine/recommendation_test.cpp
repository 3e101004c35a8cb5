/*
 * Checks how a machine is sorted into the limited or the capable tier, and which catalog models
 * each tier recommends. The tier tests feed is_limited_device made-up memory and processor
 * figures, with PARLIVO_TEST_DEVICE_TIER unset except where the override itself is tested. The
 * recommendation tests pass the tier to mark_recommended_models as a bool, or force it through
 * that variable before calling recommend_model, so their results do not depend on the host.
 */
#include "base/log.h"
#include "engine/discovery.h"
#include "engine/hardware.h"
#include "engine/recommendation.h"
#include "model_fixtures.h"

#include <gtest/gtest.h>

namespace parlivo::engine {
namespace {
using test::LogCapture;
using test::ScopedEnv;

constexpr uint64_t KIB = 1024;
constexpr uint64_t GIB = uint64_t{1} << 30;

// Both readings are captured by value, so a probe stays valid after this call returns. nullopt
// means the memory is unknown, and 0 means the processor count is.
DeviceProbe probe(std::optional<uint64_t> memory, uint64_t processors) {
  return {.memory_bytes = [=] { return memory; }, .processor_count = [=] { return processors; }};
}

TEST(DeviceTier, MemoryAndProcessorBoundaries) {
  ScopedEnv unset("PARLIVO_TEST_DEVICE_TIER", std::nullopt);
  struct Case {
    const char* name;
    std::optional<uint64_t> memory;
    uint64_t processors;
    bool limited;
  };
  // The rows sit on both sides of each limit. Up to and including 8 GiB is limited whatever the
  // count, and above 12 GiB is capable whatever the count. In between the count decides: 4 is
  // still limited, 5 is not. At 10 GiB a count of 0 is read as 4, hence limited.
  const std::vector<Case> cases = {
      {"4 GiB", 4 * GIB, 16, true},
      {"exactly 8 GiB, many processors", 8 * GIB, 64, true},
      {"8 GiB + 1 KiB, 4 processors", 8 * GIB + KIB, 4, true},
      {"8 GiB + 1 KiB, 5 processors", 8 * GIB + KIB, 5, false},
      {"exactly 12 GiB, 4 processors", 12 * GIB, 4, true},
      {"12 GiB + 1 KiB, 1 processor", 12 * GIB + KIB, 1, false},
      {"16 GiB, 2 processors", 16 * GIB, 2, false},
      {"10 GiB, count unknown (as 4)", 10 * GIB, 0, true},
      {"memory unknown", std::nullopt, 1, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_limited_device(probe(c.memory, c.processors)), c.limited) << c.name;
}

TEST(DeviceTier, LogLines) {
  ScopedEnv unset("PARLIVO_TEST_DEVICE_TIER", std::nullopt);
  LogCapture log(log::hardware());
  // 512 * 1024 KiB is half a GiB, so the line shows 8.5, and the unknown count appears as the 4 it
  // is replaced by. The last probe, capable with known memory, adds no line.
  is_limited_device(probe(8 * GIB + 512 * 1024 * KIB, 0));
  is_limited_device(probe(std::nullopt, 8));
  is_limited_device(probe(32 * GIB, 8));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"Hardware limitado detectado (~8.5 GB RAM, 4 CPUs).",
                                                   "Memória física desconhecida; tratando como máquina capaz."}));
}

TEST(DeviceTier, EnvironmentOverridesTheMachine) {
  const auto small = probe(4 * GIB, 2);
  const auto large = probe(64 * GIB, 32);
  // Each value is tried on a small and a large machine, so equal answers show that the variable
  // alone decided. Case is ignored but nothing is trimmed: "limited " with its space counts as
  // capable, and so does an empty value.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"limited", true}, {"LIMITED", true}, {"LiMiTeD", true},  {"capable", false},
      {"", false},       {" limited", false}, {"limited ", false}, {"limited1", false},
  };
  for (const auto& [value, limited] : cases) {
    ScopedEnv tier("PARLIVO_TEST_DEVICE_TIER", value);
    EXPECT_EQ(is_limited_device(small), limited) << '"' << value << '"';
    EXPECT_EQ(is_limited_device(large), limited) << '"' << value << '"';
  }
  // A value that is not valid text is ignored and the machine decides.
  ScopedEnv tier("PARLIVO_TEST_DEVICE_TIER", "limit\xFF");
  EXPECT_TRUE(is_limited_device(small));
  EXPECT_FALSE(is_limited_device(large));
}

TEST(DeviceTier, RealMachineAnswers) {
  ScopedEnv unset("PARLIVO_TEST_DEVICE_TIER", std::nullopt);
  const auto system = system_device_probe();
  // This has to be an ASSERT, because the next line dereferences the optional. The host's real
  // figures vary, so they are only required to be above zero.
  ASSERT_TRUE(system.memory_bytes().has_value());
  EXPECT_GT(*system.memory_bytes(), 0u);
  EXPECT_GT(system.processor_count(), 0u);
}

// Returns the marked entries in catalog order, so comparing the whole list also catches a mark on
// an entry that should have none.
std::vector<std::pair<std::string, std::vector<std::string>>> marks(bool limited) {
  auto catalog = model_catalog();
  mark_recommended_models(catalog, limited);
  std::vector<std::pair<std::string, std::vector<std::string>>> marked;
  for (const auto& entry : catalog) {
    EXPECT_EQ(entry.is_recommended, !entry.recommended_for.empty()) << entry.model_id;
    if (entry.is_recommended) marked.emplace_back(entry.model_id, entry.recommended_for);
  }
  return marked;
}

TEST(Recommendation, MarksPerTier) {
  using Marks = std::vector<std::pair<std::string, std::vector<std::string>>>;
  EXPECT_EQ(marks(false), (Marks{{"whisper-large-v3-turbo", {"pt", "multi"}}, {"whisper-small-en", {"en"}}}));
  EXPECT_EQ(marks(true), (Marks{{"whisper-small", {"pt", "multi"}}, {"whisper-base-en", {"en"}}}));
}

TEST(Recommendation, MarkingAgainReplacesTheOldMarks) {
  auto catalog = model_catalog();
  catalog[4].is_downloaded = true;
  mark_recommended_models(catalog, false);
  // The second call has to clear as well as set; otherwise marks of the capable tier would stay
  // beside those of the limited one. The download flag on entry 4 must survive both calls.
  mark_recommended_models(catalog, true);
  EXPECT_TRUE(catalog[0].recommended_for.empty());
  EXPECT_FALSE(catalog[0].is_recommended);
  EXPECT_EQ(catalog[1].recommended_for, (std::vector<std::string>{"pt", "multi"}));
  EXPECT_TRUE(catalog[4].is_downloaded);
  std::vector<ModelCatalogEntry> empty;
  mark_recommended_models(empty, true);
  EXPECT_TRUE(empty.empty());
}

TEST(Recommendation, ModelPerLanguageAndTier) {
  test::UserFolders folders;
  ModelCaches caches;
  struct Case {
    const char* language;
    const char* tier;
    const char* model_id;
  };
  // Case matters in the language: "en" gets an English model, while "EN" is treated like "es" and
  // gets the multilingual one.
  const std::vector<Case> cases = {
      {"en-US", "capable", "whisper-small-en"}, {"en", "limited", "whisper-base-en"},
      {"EN", "capable", "whisper-large-v3-turbo"}, {"multi", "capable", "whisper-large-v3-turbo"},
      {"es", "capable", "whisper-large-v3-turbo"}, {"pt", "limited", "whisper-small"},
      {"multi", "limited", "whisper-small"},
  };
  for (const auto& c : cases) {
    ScopedEnv tier("PARLIVO_TEST_DEVICE_TIER", c.tier);
    EXPECT_EQ(recommend_model(caches, folders.models(), c.language).model_id, c.model_id) << c.language << " " << c.tier;
  }
}

TEST(Recommendation, EntryCarriesMarksAndPresence) {
  test::UserFolders folders;
  ModelCaches caches;
  ScopedEnv tier("PARLIVO_TEST_DEVICE_TIER", "capable");
  auto entry = recommend_model(caches, folders.models(), "pt");
  EXPECT_EQ(entry.model_id, "whisper-large-v3-turbo");
  EXPECT_EQ(entry.recommended_for, (std::vector<std::string>{"pt", "multi"}));
  EXPECT_TRUE(entry.is_recommended);
  EXPECT_FALSE(entry.is_downloaded);

  test::write_whisper_file(folders.models() / "ggml-large-v3-turbo.bin");
  // The first call may have cached this file as absent, so its path is forgotten before asking
  // again.
  forget_model_path(caches, "ggml-large-v3-turbo.bin");
  EXPECT_TRUE(recommend_model(caches, folders.models(), "multi").is_downloaded);
}

}  // namespace
}  // namespace parlivo::engine
