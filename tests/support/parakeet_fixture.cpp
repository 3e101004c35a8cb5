/*
 * Gets test inputs for the Parakeet code, mostly by running outside tools and waiting for them to
 * end. Packages come from a Python generator, speech from espeak-ng resampled by sox, and the
 * plain test signal is computed here.
 */
#include "parakeet_fixture.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <random>

namespace parlivo::test {

bool make_package(const std::filesystem::path& folder, std::string_view preset, const nlohmann::json& spec) {
  // A default `spec` is JSON null, which would dump as "null"; the generator gets an empty object
  // instead.
  Child generator({"python3", PARLIVO_TOOLS_DIR "/make_parakeet_fixture.py", folder.string(), "--preset",
                   std::string(preset), "--spec", spec.is_null() ? "{}" : spec.dump()});
  const auto status = generator.wait();
  if (status == 0) return true;
  ADD_FAILURE() << "fixture generator failed: " << generator.stderr_text();
  return false;
}

std::vector<float> test_audio(size_t samples, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> hiss(-0.05f, 0.05f);
  std::vector<float> out(samples);
  for (size_t i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    // A steady 440 Hz tone plus a sweep whose frequency is 1250 * (1 + 2t), so 1250 Hz at the
    // start and 3750 Hz after one second. With the hiss the sum stays within about 0.55.
    out[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 440 * t) + 0.2 * std::sin(2 * M_PI * 1250 * t * (1 + t))) +
             hiss(random);
  }
  return out;
}

std::vector<float> spoken(const std::filesystem::path& scratch, const std::string& text) {
  const auto wav = scratch / "speech.wav";
  const auto raw = scratch / "speech.f32";
  Child speak({"espeak-ng", "-v", "pt-br", "-w", wav.string(), text});
  EXPECT_EQ(speak.wait(), 0) << speak.stderr_text();
  Child convert({"sox", wav.string(), "-r", "16000", "-c", "1", "-e", "floating-point", "-b", "32", "-t", "raw", raw.string()});
  EXPECT_EQ(convert.wait(), 0) << convert.stderr_text();
  const std::string bytes = read_file(raw);
  // The division drops an incomplete last sample.
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

}  // namespace parlivo::test
