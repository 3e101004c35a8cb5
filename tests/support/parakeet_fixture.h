#pragma once
// Tiny Parakeet packages written by the fixture generator, and test audio.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace parlivo::test {

// Writes the preset ("tdt" or "ctc") with `spec` merged over it into `folder`; fails the test
// (and returns false) when the generator fails.
bool make_package(const std::filesystem::path& folder, std::string_view preset, const nlohmann::json& spec = {});

// Deterministic noise-like audio: a few tones and a pseudo-random hiss.
std::vector<float> test_audio(size_t samples, unsigned seed = 1);

// `text` spoken by espeak-ng, as 16 kHz mono samples.
std::vector<float> spoken(const std::filesystem::path& scratch, const std::string& text);

}  // namespace parlivo::test
