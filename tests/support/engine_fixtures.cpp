/*
 * Builds synthetic Whisper models by running the Python generator to its end, turning a failed run
 * into an exception that carries the script's error output.
 */
#include "engine_fixtures.h"

#include "test_support.h"

#include <stdexcept>

namespace parlivo::test {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

void run(std::vector<std::string> argv) {
  // Copied first, because `argv` is moved into the child and the error message still needs the
  // program's name.
  const std::string shown = argv.front();
  Child child(std::move(argv));
  const auto status = child.wait();
  if (status != 0) throw std::runtime_error(shown + " failed: " + child.stderr_text());
}

}  // namespace

void make_whisper_model(const fs::path& path, const std::optional<std::string>& text, const std::string& dims,
                        const std::vector<std::string>& fields) {
  std::vector<std::string> argv = {"python3", std::string(PARLIVO_TOOLS_DIR) + "/make_whisper_model.py", path.string(),
                                   "--dims", dims};
  if (text) argv.insert(argv.end(), {"--text", *text});
  for (const std::string& field : fields) argv.insert(argv.end(), {"--set", field});
  run(argv);
}

}  // namespace parlivo::test
