// The downloader's file steps that need no server.

#include "engine/downloader.h"

#include "fake_shell.h"
#include "presentation/page_notifier.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace parlivo::engine {
namespace {

namespace fs = std::filesystem;

TEST(MoveDownloadIntoPlace, ReplacesTheOldFile) {
  test::TempDir dir;
  test::write_file(dir / "m.bin.part", "new model");
  test::write_file(dir / "m.bin", "old");

  const auto moved = move_download_into_place(dir / "m.bin.part", dir / "m.bin");

  ASSERT_TRUE(moved) << moved.error();
  // The answer is the size of the moved file in bytes: "new model" has 9, the replaced "old" only
  // 3.
  EXPECT_EQ(*moved, 9u);
  EXPECT_EQ(test::read_file(dir / "m.bin"), "new model");
  EXPECT_FALSE(fs::exists(dir / "m.bin.part"));
}

// Covers both stages that can fail: looking at the finished part, then renaming it. Only the start
// of each message is compared, as the rest is left open.
TEST(MoveDownloadIntoPlace, Failures) {
  test::TempDir dir;
  const auto missing = move_download_into_place(dir / "none.part", dir / "none");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Erro ao verificar o modelo baixado: ")) << missing.error();

  // A folder in the way is never removed with what it holds.
  test::write_file(dir / "m.bin.part", "model");
  // A file cannot be renamed over a folder, so the move fails and the part must survive with its
  // contents.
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
  // The byte 0xFF never occurs in valid UTF-8, yet it is allowed in a Linux file name.
  const fs::path data = dir / "dados\xff";
  test::ScopedEnv data_env("PARLIVO_DATA_DIR", data.string());
  fs::create_directories(data / "models");
  // The model is in place before the call, so the command can answer its path without a host.
  test::write_file(data / "models" / "ggml-base.bin", std::string(1'100'000, 'x'));
  auto shell = std::make_shared<test::FakeShell>();
  PageNotifier pages(shell);

  ModelCaches caches;
  const auto answer = download_model(pages, caches, data / "models", "ggml-base.bin");

  ASSERT_TRUE(answer) << answer.error();
  // The bad byte comes back as U+FFFD, the three bytes EF BF BD. The answer is therefore text to
  // show: it no longer spells the folder's name on disk.
  EXPECT_EQ(*answer, (dir / "dados\xEF\xBF\xBD" / "models" / "ggml-base.bin").string());
}

}  // namespace
}  // namespace parlivo::engine
