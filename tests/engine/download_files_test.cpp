// The downloader's header reading and file steps that need no server.

#include "engine/downloader.h"

#include "fake_shell.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

namespace parlivo::engine {
namespace {

namespace fs = std::filesystem;

TEST(ContentRangeTotal, ReadsTheNumberAfterTheLastSlash) {
  const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
      {"bytes 0-99/1000", 1000},
      {"bytes */5000", 5000},
      {"bytes 0-99/ +42 ", 42},
      {"bytes 0-99/18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"bytes 0-99/18446744073709551616", std::nullopt},
      {"bytes 0-99/*", std::nullopt},
      {"bytes 0-99/", std::nullopt},
      {"bytes 0-99/+", std::nullopt},
      {"bytes 0-99/-", std::nullopt},
      {"bytes 0-99/-5", std::nullopt},
      {"bytes 0-99/++5", std::nullopt},
      {"bytes 0-99/12a", std::nullopt},
      {"bytes 0-99", std::nullopt},
  };
  for (const auto& [value, total] : cases) EXPECT_EQ(parse_content_range_total(value), total) << value;
}

TEST(MoveDownloadIntoPlace, ReplacesTheOldFile) {
  test::TempDir dir;
  test::write_file(dir / "m.bin.part", "new model");
  test::write_file(dir / "m.bin", "old");

  const auto moved = move_download_into_place(dir / "m.bin.part", dir / "m.bin");

  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(*moved, 9u);
  EXPECT_EQ(test::read_file(dir / "m.bin"), "new model");
  EXPECT_FALSE(fs::exists(dir / "m.bin.part"));
}

TEST(MoveDownloadIntoPlace, Failures) {
  test::TempDir dir;
  const auto missing = move_download_into_place(dir / "none.part", dir / "none");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Erro ao verificar o modelo baixado: ")) << missing.error();

  // A folder in the way is never removed with what it holds.
  test::write_file(dir / "m.bin.part", "model");
  fs::create_directories(dir / "m.bin");
  test::write_file(dir / "m.bin" / "keep", "keep");
  const auto blocked = move_download_into_place(dir / "m.bin.part", dir / "m.bin");
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("Erro ao mover modelo concluído: ")) << blocked.error();
  EXPECT_EQ(test::read_file(dir / "m.bin" / "keep"), "keep");
  EXPECT_EQ(test::read_file(dir / "m.bin.part"), "model");
}

TEST(DownloadModelCommand, AnswersThePathAsValidText) {
  test::TempDir dir;
  const fs::path data = dir / "dados\xff";
  test::ScopedEnv data_env("PARLIVO_DATA_DIR", data.string());
  fs::create_directories(data / "models");
  test::write_file(data / "models" / "ggml-base.bin", std::string(1'100'000, 'x'));
  auto shell = std::make_shared<test::FakeShell>();

  ModelCaches caches;
  const auto answer = download_model(shell, caches, data / "models", "", "ggml-base.bin");

  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, (dir / "dados\xEF\xBF\xBD" / "models" / "ggml-base.bin").string());
}

}  // namespace
}  // namespace parlivo::engine
