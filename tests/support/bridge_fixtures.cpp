/*
 * Puts a recording shell script on PATH and builds a model package that passes the engine's
 * completeness check. Each run of the script appends a line to a file in the FakeProgram's
 * temporary folder, which `calls` polls. The package starts from generated files, which are then
 * grown to their least sizes.
 */
#include "bridge_fixtures.h"

#include "engine/resolution.h"
#include "parakeet_fixture.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace parlivo::test {
namespace fs = std::filesystem;

FakeProgram::FakeProgram(const std::string& name, bool alone) : record_(dir_ / "calls.txt") {
  const fs::path program = dir_ / name;
  // `$*` joins the arguments with spaces, so a recorded line does not show where one argument
  // ended.
  write_file(program, "#!/bin/sh\necho \"$*\" >> '" + record_.string() + "'\n");
  fs::permissions(program, fs::perms::owner_all);
  const char* old = std::getenv("PATH");
  path_.emplace("PATH", alone || !old ? dir_.path().string() : dir_.path().string() + ":" + old);
}

std::vector<std::string> FakeProgram::calls(size_t count, std::chrono::milliseconds timeout) const {
  std::vector<std::string> lines;
  wait_until(
      [&] {
        // Every poll rereads the whole file; before the first call there is none, and the list
        // stays empty.
        lines.clear();
        std::ifstream in(record_);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines.size() >= count;
      },
      timeout);
  return lines;
}

bool install_designed_package(const fs::path& models_folder) {
  const fs::path package = models_folder / "zivar-adoraz-eri";
  if (!make_package(package, "tdt")) return false;
  for (const auto& file : engine::ZIVAR_ADORAZ_ERI_FILES) {
    const fs::path path = package / file.file_name;
    const std::string name(file.file_name);
    if (name.ends_with(".onnx")) {
      pad_onnx_file(path, file.least_size);
    } else if (name.ends_with(".data")) {
      // The max keeps a file that is already larger from being cut.
      fs::resize_file(path, std::max<uint64_t>(fs::file_size(path), file.least_size));
    } else {
      const uint64_t size = fs::file_size(path);
      if (size < file.least_size) std::ofstream(path, std::ios::app) << "\n" << std::string(file.least_size - size, 'x');
    }
  }
  return engine::parakeet_package_complete(package);
}

}  // namespace parlivo::test
