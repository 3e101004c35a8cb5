// Log-mel features: frame counts, the signal steps, normalisation, errors, and a numpy
// reference written independently from the same rules.

#include "engine/parakeet/features.h"
#include "parakeet_fixture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>

namespace parlivo::engine::parakeet {
namespace {

PreprocessorConfig config_with(uint64_t bands) {
  auto config = default_preprocessor_config();
  config.feature_size = bands;
  return config;
}

FeatureMatrix features_of(const std::vector<float>& samples, uint64_t bands = 80) {
  const auto config = config_with(bands);
  auto result = extract_features(samples, config, build_feature_extractor(config));
  EXPECT_TRUE(result) << (result ? "" : result.error().display());
  return result ? *result : FeatureMatrix{};
}

// Log mel energy of band `m` for a frame holding only a at one position and b right after it:
// the power at bin k is a^2 + b^2 + 2ab cos(2 pi k / 512).
double two_sample_log_mel(const FeatureExtractor& fx, size_t m, double a, double b) {
  double energy = 0;
  for (size_t k = 0; k < 257; ++k)
    energy += fx.mel_filterbank[m * 257 + k] * (a * a + b * b + 2 * a * b * std::cos(2 * M_PI * static_cast<double>(k) / 512));
  return std::log(energy + 5.9604645e-8);
}

double hann(double j) { return 0.5 - 0.5 * std::cos(j * 2 * M_PI / 399.0); }

TEST(ParakeetFeatures, DefaultsAreTheModelSettings) {
  const auto c = default_preprocessor_config();
  EXPECT_EQ(c.feature_extractor_type, "ParakeetFeatureExtractor");
  EXPECT_EQ(c.feature_size, 80u);
  EXPECT_EQ(c.hop_length, 160u);
  EXPECT_EQ(c.n_fft, 512u);
  EXPECT_EQ(c.padding_side, "right");
  EXPECT_EQ(c.padding_value, 0.0f);
  EXPECT_FLOAT_EQ(c.preemphasis, 0.97f);
  EXPECT_EQ(c.processor_class, "ParakeetProcessor");
  EXPECT_TRUE(c.return_attention_mask);
  EXPECT_EQ(c.sampling_rate, 16000u);
  EXPECT_EQ(c.win_length, 400u);
}

TEST(ParakeetFeatures, FrameCountIsSamplesOverHop) {
  const std::vector<std::pair<size_t, size_t>> cases{{0, 0}, {1, 0}, {159, 0}, {160, 1}, {319, 1}, {320, 2}, {16000, 100}, {16159, 100}};
  for (const auto& [samples, frames] : cases) {
    const auto result = features_of(test::test_audio(samples), 128);
    EXPECT_EQ(result.frames, frames) << samples << " samples";
    EXPECT_EQ(result.bins, 128u);
    EXPECT_EQ(result.values.size(), frames * 128);
  }
}

TEST(ParakeetFeatures, FilterbankSpansZeroToNyquistWithSlaneyAreas) {
  for (uint64_t bands : {80u, 128u}) {
    const auto fx = build_feature_extractor(config_with(bands));
    ASSERT_EQ(fx.bins, 257u);
    ASSERT_EQ(fx.mel_filterbank.size(), bands * 257);
    // The first band rises from bin 0 (weight 0 at 0 Hz), the last falls to 0 at 8000 Hz.
    EXPECT_EQ(fx.mel_filterbank[0], 0.0f);
    EXPECT_GT(fx.mel_filterbank[1], 0.0f);
    const float* last = fx.mel_filterbank.data() + (bands - 1) * 257;
    EXPECT_GT(last[255], 0.0f);
    EXPECT_NEAR(last[256], 0.0f, 1e-6f);
    for (size_t m = 0; m < bands; ++m) {
      const float* row = fx.mel_filterbank.data() + m * 257;
      EXPECT_GT(*std::max_element(row, row + 257), 0.0f) << "band " << m;
      EXPECT_GE(*std::min_element(row, row + 257), 0.0f);
    }
  }
}

TEST(ParakeetFeatures, OneFrameIsReturnedWithoutNormalisation) {
  // A single frame of digital silence keeps the guarded logarithm.
  const auto result = features_of(std::vector<float>(200, 0.0f));
  ASSERT_EQ(result.frames, 1u);
  for (float v : result.values) EXPECT_FLOAT_EQ(v, std::log(5.9604645e-8f));
}

TEST(ParakeetFeatures, SilenceNormalisesToEqualColumns) {
  const auto two = features_of(std::vector<float>(320, 0.0f));
  ASSERT_EQ(two.frames, 2u);
  for (float v : two.values) EXPECT_EQ(v, 0.0f);
  const auto long_silence = features_of(std::vector<float>(16000, 0.0f));
  for (size_t m = 0; m < long_silence.bins; ++m)
    for (size_t t = 1; t < long_silence.frames; ++t)
      EXPECT_EQ(long_silence.values[t * long_silence.bins + m], long_silence.values[m]);
}

TEST(ParakeetFeatures, ColumnsHaveZeroMeanAndUnitDeviation) {
  const auto result = features_of(test::test_audio(16000), 128);
  ASSERT_EQ(result.frames, 100u);
  for (size_t m = 0; m < result.bins; ++m) {
    double sum = 0, squares = 0;
    for (size_t t = 0; t < result.frames; ++t) sum += result.values[t * result.bins + m];
    const double mean = sum / 100.0;
    for (size_t t = 0; t < result.frames; ++t) squares += std::pow(result.values[t * result.bins + m] - mean, 2);
    EXPECT_NEAR(mean, 0.0, 1e-4) << "bin " << m;
    const double deviation = std::sqrt(squares / 99.0);
    EXPECT_LT(deviation, 1.0);
    EXPECT_GT(deviation, 0.999);
  }
}

TEST(ParakeetFeatures, PreemphasisAndWindowPlacement) {
  // One frame (no normalisation), centred on sample 0: window position j holds sample j - 200.
  // An impulse at sample 100 becomes 1 at j = 300 and -0.97 at j = 301 after pre-emphasis, so
  // the power at bin k is a^2 + b^2 + 2ab cos(2 pi k / 512) with a = w[300], b = -0.97 w[301].
  std::vector<float> impulse(200, 0.0f);
  impulse[100] = 1.0f;
  const auto config = config_with(80);
  const auto fx = build_feature_extractor(config);
  const auto result = extract_features(impulse, config, fx);
  ASSERT_TRUE(result);
  ASSERT_EQ(result->frames, 1u);
  for (size_t m = 0; m < 80; ++m)
    EXPECT_NEAR(result->values[m], two_sample_log_mel(fx, m, hann(300), -0.97 * hann(301)), 1e-3) << "band " << m;
}

TEST(ParakeetFeatures, FirstSamplePassesPreemphasisUnchanged) {
  // A lone first sample sits at the frame centre (j = 200); its follower adds -0.97 of it.
  std::vector<float> first(200, 0.0f);
  first[0] = 0.5f;
  const auto config = config_with(80);
  const auto fx = build_feature_extractor(config);
  const auto result = extract_features(first, config, fx);
  ASSERT_TRUE(result);
  for (size_t m : {0u, 40u, 79u})
    EXPECT_NEAR(result->values[m], two_sample_log_mel(fx, m, 0.5 * hann(200), -0.97 * 0.5 * hann(201)), 1e-3) << m;
}

TEST(ParakeetFeatures, WrongSampleRateIsAnAudioError) {
  auto config = default_preprocessor_config();
  const auto fx = build_feature_extractor(config);
  config.sampling_rate = 8000;
  const auto result = extract_features(test::test_audio(1600), config, fx);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ParakeetErrorKind::Audio);
  EXPECT_EQ(result.error().display(),
            "Audio processing error: Audio sample rate 16000 doesn't match expected 8000. Please resample your audio first.");
}

TEST(ParakeetFeatures, FftOfAnotherLengthFails) {
  auto config = default_preprocessor_config();
  const auto fx = build_feature_extractor(config);
  config.n_fft = 1024;
  const auto result = extract_features(test::test_audio(1600), config, fx);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ParakeetErrorKind::Audio);
  EXPECT_TRUE(result.error().message.starts_with("FFT failed: ")) << result.error().message;
}

// The numpy reference of tools/ computes the same steps in its own way (float64 FFT).
class ParakeetFeaturesReference : public testing::TestWithParam<uint64_t> {};

TEST_P(ParakeetFeaturesReference, MatchesNumpyWithinOneThousandth) {
  const uint64_t bands = GetParam();
  test::TempDir dir;
  auto samples = test::test_audio(3 * 16000 + 77, 7);
  samples[0] = 0.9f;  // the first sample passes pre-emphasis unchanged
  std::string bytes(samples.size() * sizeof(float), '\0');
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  test::write_file(dir / "in.f32", bytes);
  test::Child reference({"python3", PARLIVO_TOOLS_DIR "/parakeet_features_reference.py", (dir / "in.f32").string(),
                         (dir / "out.f32").string(), "--bands", std::to_string(bands)});
  ASSERT_EQ(reference.wait(), 0) << reference.stderr_text();
  const std::string expected_bytes = test::read_file(dir / "out.f32");
  std::vector<float> expected(expected_bytes.size() / sizeof(float));
  std::memcpy(expected.data(), expected_bytes.data(), expected_bytes.size());

  const auto result = features_of(samples, bands);
  ASSERT_EQ(result.values.size(), expected.size());
  float worst = 0;
  for (size_t i = 0; i < expected.size(); ++i) worst = std::max(worst, std::abs(result.values[i] - expected[i]));
  EXPECT_LT(worst, 1e-3f);
}

INSTANTIATE_TEST_SUITE_P(Bands, ParakeetFeaturesReference, testing::Values(80u, 128u));

}  // namespace
}  // namespace parlivo::engine::parakeet
