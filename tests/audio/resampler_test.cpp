// Resampling to 16 kHz: the three methods, their edge cases, and the fast windowed-sinc path
// against the plain formula.

#include "audio/resampler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace parlivo::audio {
namespace {

// The interpolator evaluated tap by tap, exactly as written down.
std::vector<float> reference_sinc(const std::vector<float>& input, uint32_t rate) {
  const double ratio = rate / 16000.0;
  // Cutoff as a share of the input band: 1 when upsampling, 16000 / rate when downsampling, so
  // 44100 Hz gives about 0.363 and the kernel stretches to keep out what 16 kHz cannot carry.
  const double fc = std::min(16000.0 / rate, 1.0);
  const auto n = static_cast<int64_t>(input.size());
  // Rounded down, so an output exists only for a full step of input: 100 samples at 8000 Hz (ratio
  // 0.5) give 200, one sample at 44100 Hz gives none.
  const auto m = static_cast<size_t>(std::floor(static_cast<double>(input.size()) / ratio));
  std::vector<float> out(m);
  for (size_t i = 0; i < m; ++i) {
    const double t = static_cast<double>(i) * ratio;
    const auto c = static_cast<int64_t>(std::floor(t));
    double a = 0.0, w_sum = 0.0;
    for (int64_t j = c - 15; j <= c + 16; ++j) {
      // Taps past either end are left out of both sums, so near the ends the division below
      // rescales by the weights that remain.
      if (j < 0 || j >= n) continue;
      const double d = t - static_cast<double>(j);
      const double x = d * std::numbers::pi;
      const double y = fc * x;
      const double s = std::abs(y) < 1e-10 ? fc : fc * std::sin(y) / y;
      // Hann window over a distance of 16 samples: 1 at d = 0, and 0 at d = -16, the farthest the
      // 32 taps reach.
      const double h = 0.5 + 0.5 * std::cos(x * 0.0625);
      a += static_cast<double>(input[static_cast<size_t>(j)]) * h * s;
      w_sum += h * s;
    }
    out[i] = std::abs(w_sum) < 1e-10 ? 0.0f : static_cast<float>(a / w_sum);
  }
  return out;
}

std::vector<float> noise(size_t n, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  std::vector<float> samples(n);
  for (float& s : samples) s = value(generator);
  return samples;
}

TEST(Resample, EmptyInputOrZeroRateGivesNothing) {
  EXPECT_TRUE(resample_to_16k({}, 48000).empty());
  const std::vector<float> some = {0.1f, 0.2f};
  // The formula above cannot stand in as a reference here, since a zero rate makes its ratio zero
  // and the output length infinite.
  EXPECT_TRUE(resample_to_16k(some, 0).empty());
  const std::vector<float> one = {0.5f};
  EXPECT_TRUE(resample_to_16k(one, 44100).empty());  // floor(1 / 2.75625) = 0
}

TEST(Resample, SixteenKilohertzIsCopied) {
  const std::vector<float> input = noise(101, 1);
  EXPECT_EQ(resample_to_16k(input, 16000), input);
}

TEST(Resample, WholeMultiplesTakeBlockMeans) {
  struct Case {
    uint32_t rate;
    std::vector<float> input;
    std::vector<float> output;
  };
  const float third = 1.0f / 3.0f;
  const float sixth = 1.0f / 6.0f;
  // Outputs are compared exactly, so each expected mean repeats the arithmetic, sum times
  // reciprocal, down to its rounding. A short last block is divided by its own count: seven
  // samples at 64000 Hz end in (2 + 4 + 6) / 3.
  const Case cases[] = {
      {48000, {1, 2, 3, 4, 5, 6, 7}, {(1.0f + 2.0f + 3.0f) * third, (4.0f + 5.0f + 6.0f) * third, 7.0f}},
      {32000, {0.1f, 0.3f, 0.5f, 0.7f, 0.9f}, {(0.1f + 0.3f) * 0.5f, (0.5f + 0.7f) * 0.5f, 0.9f}},
      {96000, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14},
       {21.0f * sixth, 57.0f * sixth, (13.0f + 14.0f) / 2.0f}},
      {64000, {1, 1, 1, 1, 2, 4, 6}, {1.0f, 12.0f / 3.0f}},
  };
  for (const Case& c : cases) EXPECT_EQ(resample_to_16k(c.input, c.rate), c.output) << c.rate;
  EXPECT_EQ(third, 0.33333334f);
}

TEST(Resample, WindowedSincKeepsConstantsAndLength) {
  const std::vector<float> constant(44100, 0.25f);
  const std::vector<float> out = resample_to_16k(constant, 44100);
  ASSERT_EQ(out.size(), 16000u);
  for (size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], 0.25f, 1e-6f) << i;  // ends included
}

TEST(Resample, UpsamplingKeepsTheOriginalSamples) {
  const std::vector<float> input = noise(100, 2);
  const std::vector<float> out = resample_to_16k(input, 8000);
  ASSERT_EQ(out.size(), 200u);
  // At ratio 0.5 an even output i falls right on input i / 2, where the sinc is zero at every
  // other tap. Odd outputs lie between samples and are not checked.
  for (size_t i = 0; i < out.size(); i += 2) EXPECT_NEAR(out[i], input[i / 2], 1e-6f) << i;
}

TEST(Resample, FastPathMatchesTheFormula) {
  // 44101 Hz has too many phases for a table and takes the direct path.
  for (uint32_t rate : {44100u, 22050u, 11025u, 24000u, 8000u, 12345u, 44101u, 88200u}) {
    // With 5 or 31 samples no output has all 32 taps inside the input; with 40 only those centred
    // on samples 15 to 23 do.
    for (size_t n : {0u, 5u, 31u, 40u, 1000u, 44100u}) {
      const std::vector<float> input = noise(n, rate + static_cast<unsigned>(n));
      const std::vector<float> fast = resample_to_16k(input, rate);
      const std::vector<float> slow = reference_sinc(input, rate);
      ASSERT_EQ(fast.size(), slow.size()) << rate << " Hz, " << n;
      for (size_t i = 0; i < fast.size(); ++i) ASSERT_NEAR(fast[i], slow[i], 1e-6f) << rate << " Hz, " << n << ", output " << i;
    }
  }
}

TEST(Resample, ValuesOutsideTheRangePassScaled) {
  const std::vector<float> loud(4410, 3.0f);
  for (float v : resample_to_16k(loud, 44100)) ASSERT_NEAR(v, 3.0f, 1e-5f);
  // The 32000 Hz block mean does not clamp either: (4 + 2) / 2 stays 3.
  const std::vector<float> pairs = {4.0f, 2.0f};
  EXPECT_THAT(resample_to_16k(pairs, 32000), testing::ElementsAre(3.0f));
}

}  // namespace
}  // namespace parlivo::audio
