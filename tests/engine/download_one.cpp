// Downloads one catalogue model the way another Parlivo process sharing the data folder would
// (PARLIVO_DATA_DIR, PARLIVO_MODEL_HOST and PARLIVO_CA_FILE come from the environment).
// Usage: download_one FILE_NAME. Prints the installed path, or the error text and exits 1.

#include "core/config.h"
#include "engine/downloader.h"
#include "fake_shell.h"
#include "presentation/page_notifier.h"

#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto shell = std::make_shared<parlivo::test::FakeShell>();
  parlivo::PageNotifier pages(shell);
  parlivo::engine::ModelCaches caches;
  const auto result = parlivo::engine::download_model_file(pages, caches, parlivo::models_dir(), argv[1]);
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().c_str());
    return 1;
  }
  std::printf("%s\n", result->c_str());
  return 0;
}
