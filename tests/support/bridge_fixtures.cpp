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
  write_file(program, "#!/bin/sh\necho \"$*\" >> '" + record_.string() + "'\n");
  fs::permissions(program, fs::perms::owner_all);
  const char* old = std::getenv("PATH");
  path_.emplace("PATH", alone || !old ? dir_.path().string() : dir_.path().string() + ":" + old);
}

std::vector<std::string> FakeProgram::calls(size_t count, std::chrono::milliseconds timeout) const {
  std::vector<std::string> lines;
  wait_until(
      [&] {
        lines.clear();
        std::ifstream in(record_);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines.size() >= count;
      },
      timeout);
  return lines;
}

namespace {

void append_varint(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

size_t varint_size(uint64_t value) {
  size_t size = 1;
  while (value >= 0x80) value >>= 7, ++size;
  return size;
}

// A length-delimited field number 1000, which ModelProto does not know and parsers skip.
void pad_onnx(const fs::path& file, uint64_t least) {
  const uint64_t size = fs::file_size(file);
  if (size >= least) return;
  std::string field;
  append_varint(field, (1000u << 3) | 2u);
  uint64_t payload = least - size - field.size() - 1;
  while (field.size() + varint_size(payload) + payload + size < least) ++payload;
  while (field.size() + varint_size(payload) + payload + size > least && payload > 0) --payload;
  append_varint(field, payload);
  field.append(payload, '\0');
  std::ofstream(file, std::ios::binary | std::ios::app) << field;
}

}  // namespace

bool install_designed_package(const fs::path& models_folder) {
  const fs::path package = models_folder / "zivar-adoraz-eri";
  if (!make_package(package, "tdt")) return false;
  for (const auto& file : engine::ZIVAR_ADORAZ_ERI_FILES) {
    const fs::path path = package / file.file_name;
    const std::string name(file.file_name);
    if (name.ends_with(".onnx")) {
      pad_onnx(path, file.least_size);
    } else if (name.ends_with(".data")) {
      fs::resize_file(path, std::max<uint64_t>(fs::file_size(path), file.least_size));
    } else {
      const uint64_t size = fs::file_size(path);
      if (size < file.least_size) std::ofstream(path, std::ios::app) << "\n" << std::string(file.least_size - size, 'x');
    }
  }
  return engine::parakeet_package_complete(package);
}

}  // namespace parlivo::test
