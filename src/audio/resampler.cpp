/*
 * Converts a block of samples at a device's rate to TARGET_SAMPLE_RATE, choosing the method by the
 * ratio of the two rates. Equal rates are copied, whole multiples go through plain averaging in
 * block_means, and other ratios through a 32-tap windowed sinc. The sinc path takes its weights
 * from a precomputed table where it can and falls back to interpolate_edge near the ends of the
 * input. Nothing is carried from one call to the next, so each span is converted as a complete
 * signal.
 */
#include "audio/resampler.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <numeric>

namespace parlivo::audio {
namespace {

constexpr int TAPS = 32;
constexpr int TAPS_BEFORE = 15;  // taps c-15 .. c+16 around the centre c
// Past this many distinct phases a weight table stops paying for itself.
constexpr uint64_t MAX_TABLE_PHASES = 4096;

// A short last block is averaged over its own length, so no sample is dropped: 7 samples with k =
// 3 give 3 outputs, the last being the seventh sample itself.
std::vector<float> block_means(std::span<const float> samples, size_t k) {
  const size_t full = samples.size() / k;
  std::vector<float> out;
  out.reserve(full);
  const float factor = 1.0f / static_cast<float>(k);
  const float* data = samples.data();
  if (k == 2) {
    for (size_t b = 0; b < full; ++b) out.push_back((data[2 * b] + data[2 * b + 1]) * 0.5f);
  } else if (k == 3) {
    for (size_t b = 0; b < full; ++b) out.push_back((data[3 * b] + data[3 * b + 1] + data[3 * b + 2]) * factor);
  } else {
    for (size_t b = 0; b < full; ++b) {
      float sum = 0.0f;
      for (size_t s = 0; s < k; ++s) sum += data[b * k + s];
      out.push_back(sum * factor);
    }
  }
  const size_t rest = samples.size() % k;
  if (rest > 0) {
    float sum = 0.0f;
    for (size_t s = full * k; s < samples.size(); ++s) sum += samples[s];
    out.push_back(sum / static_cast<float>(rest));
  }
  return out;
}

// d is the distance in input samples from the output's position to the tap. The cosine window
// falls to zero at |d| = 16, the furthest a tap can lie; near y = 0 the sinc takes its limit, the
// cutoff, instead of dividing by zero.
double tap_weight(double d, double cutoff) {
  const double x = d * std::numbers::pi;
  const double y = cutoff * x;
  const double sinc = std::abs(y) < 1e-10 ? cutoff : cutoff * std::sin(y) / y;
  const double window = 0.5 + 0.5 * std::cos(x * 0.0625);
  return window * sinc;
}

float normalised(double accumulated, double weight_sum) {
  return std::abs(weight_sum) < 1e-10 ? 0.0f : static_cast<float>(accumulated / weight_sum);
}

// One output straight from the formula; used where taps fall off either end of the input.
float interpolate_edge(std::span<const float> samples, double t, int64_t centre, double cutoff) {
  const auto n = static_cast<int64_t>(samples.size());
  double accumulated = 0.0;
  double weight_sum = 0.0;
  for (int64_t j = centre - TAPS_BEFORE; j <= centre - TAPS_BEFORE + TAPS - 1; ++j) {
    // Missing taps add neither signal nor weight, so dividing by the remaining weights keeps a
    // constant input at its level up to the ends.
    if (j < 0 || j >= n) continue;
    const double w = tap_weight(t - static_cast<double>(j), cutoff);
    accumulated += static_cast<double>(samples[static_cast<size_t>(j)]) * w;
    weight_sum += w;
  }
  return normalised(accumulated, weight_sum);
}

// Both pointers must have TAPS readable elements, and TAPS must stay a multiple of 4.
double dot_taps(const float* input, const double* weights) {
  // Four running sums let the compiler keep the multiply-adds in flight.
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  for (int k = 0; k < TAPS; k += 4) {
    s0 += static_cast<double>(input[k]) * weights[k];
    s1 += static_cast<double>(input[k + 1]) * weights[k + 1];
    s2 += static_cast<double>(input[k + 2]) * weights[k + 2];
    s3 += static_cast<double>(input[k + 3]) * weights[k + 3];
  }
  return (s0 + s1) + (s2 + s3);
}

std::vector<float> windowed_sinc(std::span<const float> samples, uint32_t rate) {
  const double ratio = static_cast<double>(rate) / static_cast<double>(TARGET_SAMPLE_RATE);
  // Below 1 only when the rate goes down, where it removes frequencies the output rate cannot
  // hold.
  const double cutoff = std::min(static_cast<double>(TARGET_SAMPLE_RATE) / static_cast<double>(rate), 1.0);
  const auto n = static_cast<int64_t>(samples.size());
  const auto m = static_cast<size_t>(std::floor(static_cast<double>(samples.size()) / ratio));
  std::vector<float> out(m);

  // Output i sits at i * p / q input samples, so its tap weights repeat every q outputs.
  const uint64_t divisor = std::gcd(static_cast<uint64_t>(rate), static_cast<uint64_t>(TARGET_SAMPLE_RATE));
  const uint64_t p = rate / divisor;
  const uint64_t q = TARGET_SAMPLE_RATE / divisor;
  // With fewer than q outputs some rows would be computed and never used.
  const bool use_table = q <= MAX_TABLE_PHASES && q <= m;

  std::vector<double> table;  // q rows of TAPS weights, each row divided by its own sum
  if (use_table) {
    table.resize(q * TAPS);
    for (uint64_t phase = 0; phase < q; ++phase) {
      const double fraction = static_cast<double>(phase) / static_cast<double>(q);
      double* row = table.data() + phase * TAPS;
      double weight_sum = 0.0;
      for (int k = 0; k < TAPS; ++k) {
        // Column k belongs to input sample centre - 15 + k.
        row[k] = tap_weight(fraction + TAPS_BEFORE - k, cutoff);
        weight_sum += row[k];
      }
      for (int k = 0; k < TAPS; ++k) row[k] /= weight_sum;
    }
  }

  for (size_t i = 0; i < m; ++i) {
    const double t = static_cast<double>(i) * ratio;
    int64_t centre = 0;
    uint64_t phase = 0;
    if (use_table) {
      // Integer arithmetic keeps the phase exact however long the input. For 44100 Hz to 16000 Hz,
      // p = 441 and q = 160, so output 1 has centre 2 and phase 121.
      const uint64_t position = static_cast<uint64_t>(i) * p;
      centre = static_cast<int64_t>(position / q);
      phase = position % q;
    } else {
      centre = static_cast<int64_t>(std::floor(t));
    }
    const int64_t first = centre - TAPS_BEFORE;
    if (!use_table || first < 0 || first + TAPS > n) {
      out[i] = interpolate_edge(samples, t, centre, cutoff);
      continue;
    }
    out[i] = static_cast<float>(dot_taps(samples.data() + first, table.data() + phase * TAPS));
  }
  return out;
}

}  // namespace

std::vector<float> resample_to_16k(std::span<const float> samples, uint32_t device_rate) {
  // The zero check must come before the rate is used as a divisor.
  if (samples.empty() || device_rate == 0) return {};
  if (device_rate == TARGET_SAMPLE_RATE) return {samples.begin(), samples.end()};
  if (device_rate % TARGET_SAMPLE_RATE == 0) return block_means(samples, device_rate / TARGET_SAMPLE_RATE);
  return windowed_sinc(samples, device_rate);
}

}  // namespace parlivo::audio
