#pragma once
// What the tests of the pages' commands share: answers read back, a desktop without a sound
// server, and the device tier fixed for the test.

#include "command_harness.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace parlivo::test {

inline std::string error_of(const commands::CommandAnswer& answer) {
  EXPECT_FALSE(answer.ok) << answer.json;
  return nlohmann::ordered_json::parse(answer.json).get<std::string>();
}

inline nlohmann::ordered_json value_of(const commands::CommandAnswer& answer) {
  EXPECT_TRUE(answer.ok) << answer.json;
  return nlohmann::ordered_json::parse(answer.json);
}

// No sound server answers: the microphone is denied.
class NoSoundServer {
 public:
  NoSoundServer() : server_("PULSE_SERVER", "unix:" + (dir_ / "nobody").string()) {}

 private:
  TempDir dir_;
  ScopedEnv server_;
};

}  // namespace parlivo::test

#include <filesystem>
#include <optional>
#include <vector>

namespace parlivo::test {

// A program on PATH that writes its arguments, one line per call, into `record`.
class FakeProgram {
 public:
  // `name` is put first on PATH; with `alone` nothing else is on PATH.
  FakeProgram(const std::string& name, bool alone = false);
  const std::filesystem::path& record() const { return record_; }
  // The lines written so far, waiting up to `timeout` for at least `count` of them.
  std::vector<std::string> calls(size_t count = 1, std::chrono::milliseconds timeout = test::kPatience) const;

 private:
  TempDir dir_;
  std::filesystem::path record_;
  std::optional<ScopedEnv> path_;
};

// A folder on PATH with nothing in it: no desktop program can be found.
class EmptyPath {
 public:
  EmptyPath() : path_("PATH", dir_.path().string()) {}

 private:
  TempDir dir_;
  ScopedEnv path_;
};

// The designed Parakeet TDT package of the fixture generator ("casa de 25" for any speech),
// grown to the least sizes of the "zivar-adoraz-eri" package so the models folder counts it as
// complete: the ONNX files get an unknown field of padding, the weights files zeros, the
// vocabulary a line without an id.
bool install_designed_package(const std::filesystem::path& models_folder);

inline constexpr std::string_view DESIGNED_PACKAGE_TEXT = "casa de 25";

}  // namespace parlivo::test
