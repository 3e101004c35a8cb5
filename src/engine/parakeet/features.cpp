/*
 * Turns samples into log-mel features, one row per hop, with each band normalised over the whole
 * clip. The extractor is built beforehand from a config and holds the triangular mel filters, the
 * bins where each is non-zero and the FFT plan. Extraction then pre-emphasises, pads, windows and
 * transforms the samples, projects each power spectrum onto the filters and normalises the logs.
 * Both calls need the same config, since the filter rows are indexed with a bin count derived from
 * its FFT length.
 */
#include "engine/parakeet/features.h"

#include <kiss_fftr.h>

#include <cmath>
#include <format>

namespace parlivo::engine::parakeet {
namespace {

constexpr double MEL_LINEAR_STEP = 66.66666666666667;   // 200/3 Hz per mel below 1 kHz
constexpr double MEL_LOG_STEP = 0.06875177742094912;    // ln(6.4)/27
constexpr double MEL_AT_ONE_KILOHERTZ = 14.999999999999998;
// Added before the logarithm, so a band without energy gives ln(2^-24), about -16.6, instead of
// minus infinity.
constexpr float LOG_GUARD = 5.9604645e-8f;  // 2^-24
// Keeps the division finite for a band that stays constant over the clip, whose deviation is 0.
constexpr float STD_GUARD = 1e-5f;
constexpr uint64_t EXPECTED_SAMPLE_RATE = 16000;

// Linear below 1 kHz and logarithmic from there: 500 Hz gives 7.5 mel, and 6400 Hz gives about 15
// + 27 = 42.
double hertz_to_mel(double hertz) {
  if (hertz < 1000.0) return hertz / MEL_LINEAR_STEP;
  return MEL_AT_ONE_KILOHERTZ + std::log(hertz / 1000.0) / MEL_LOG_STEP;
}

// Inverse of hertz_to_mel; both must change branch at the same point, or the band edges would jump
// there.
double mel_to_hertz(double mel) {
  if (mel < MEL_AT_ONE_KILOHERTZ) return mel * MEL_LINEAR_STEP;
  return 1000.0 * std::exp((mel - MEL_AT_ONE_KILOHERTZ) * MEL_LOG_STEP);
}

// Slaney-normalised triangular bands from 0 Hz to the Nyquist frequency.
std::vector<float> slaney_filterbank(size_t bands, size_t n_fft, double sample_rate) {
  const size_t bins = n_fft / 2 + 1;
  const double mel_max = hertz_to_mel(sample_rate / 2.0);
  // Neighbouring bands share edges: band m rises from edge m to m + 1 and falls to m + 2, so 80
  // bands need 82 edges, evenly spaced in mel.
  std::vector<double> edges(bands + 2);
  for (size_t i = 0; i < edges.size(); ++i)
    edges[i] = mel_to_hertz(static_cast<double>(i) * mel_max / static_cast<double>(bands + 1));
  std::vector<double> widths(bands + 1);
  for (size_t i = 0; i <= bands; ++i) widths[i] = edges[i + 1] - edges[i];

  std::vector<float> bank(bands * bins);
  for (size_t m = 0; m < bands; ++m) {
    // Gives each triangle an area of 1 over hertz, so the wide high bands do not outweigh the
    // narrow low ones.
    const auto area = static_cast<float>(2.0 / (edges[m + 2] - edges[m]));
    for (size_t k = 0; k < bins; ++k) {
      const double frequency = static_cast<double>(k) * sample_rate / static_cast<double>(n_fft);
      const double lower = (frequency - edges[m]) / widths[m];
      const double upper = (edges[m + 2] - frequency) / widths[m + 1];
      // The smaller slope value traces the triangle; outside it one of them is negative and the
      // clamp makes the weight 0.
      bank[m * bins + k] = static_cast<float>(std::max(0.0, std::min(lower, upper))) * area;
    }
  }
  return bank;
}

}  // namespace

PreprocessorConfig default_preprocessor_config() {
  return {
      .feature_extractor_type = "ParakeetFeatureExtractor",
      .feature_size = 80,
      .hop_length = 160,
      .n_fft = 512,
      .padding_side = "right",
      .padding_value = 0.0f,
      .preemphasis = 0.97f,
      .processor_class = "ParakeetProcessor",
      .return_attention_mask = true,
      .sampling_rate = 16000,
      .win_length = 400,
  };
}

// The deleter releases the KISS FFT state with its last owner. The length must be even, as that
// library's real transform requires.
RealFftPlan::RealFftPlan(size_t length)
    : length_(length),
      config_(kiss_fftr_alloc(static_cast<int>(length), 0, nullptr, nullptr), [](kiss_fftr_cfg c) { kiss_fftr_free(c); }) {}

std::expected<void, std::string> RealFftPlan::forward(const std::vector<float>& input, std::vector<float>& output) const {
  if (input.size() != length_)
    return std::unexpected(std::format("wrong input length: expected {}, got {}", length_, input.size()));
  // A length of 512 needs 257 complex pairs, so 514 floats; the error text counts pairs.
  if (output.size() != (length_ / 2 + 1) * 2)
    return std::unexpected(std::format("wrong output length: expected {}, got {}", length_ / 2 + 1, output.size() / 2));
  static_assert(sizeof(kiss_fft_cpx) == 2 * sizeof(float));
  kiss_fftr(config_.get(), input.data(), reinterpret_cast<kiss_fft_cpx*>(output.data()));
  return {};
}

FeatureExtractor build_feature_extractor(const PreprocessorConfig& config) {
  const auto bands = static_cast<size_t>(config.feature_size);
  const auto n_fft = static_cast<size_t>(config.n_fft);
  const size_t bins = n_fft / 2 + 1;
  FeatureExtractor extractor{
      .mel_filterbank = slaney_filterbank(bands, n_fft, static_cast<double>(config.sampling_rate)),
      .band_spans = std::vector<BandSpan>(bands),
      .bands = bands,
      .bins = bins,
      .fft_plan = std::make_shared<RealFftPlan>(n_fft),
  };
  // A triangular band covers a few bins only: the projection skips the zeros around them.
  for (size_t m = 0; m < bands; ++m) {
    const float* row = extractor.mel_filterbank.data() + m * bins;
    // A row of zeros ends as the empty span [bins, bins), and its band then yields just the log
    // guard.
    size_t first = 0, last = bins;
    while (first < bins && row[first] == 0.0f) ++first;
    while (last > first && row[last - 1] == 0.0f) --last;
    extractor.band_spans[m] = {first, last};
  }
  return extractor;
}

std::expected<FeatureMatrix, ParakeetError> extract_features(std::vector<float> samples,
                                                             const PreprocessorConfig& config,
                                                             const FeatureExtractor& extractor) {
  if (config.sampling_rate != EXPECTED_SAMPLE_RATE)
    return std::unexpected(audio_error(
        std::format("Audio sample rate {} doesn't match expected {}. Please resample your audio first.",
                    EXPECTED_SAMPLE_RATE, config.sampling_rate)));

  const auto n_fft = static_cast<size_t>(config.n_fft);
  const auto hop = static_cast<size_t>(config.hop_length);
  const auto win = static_cast<size_t>(config.win_length);
  const size_t bins = n_fft / 2 + 1;
  const size_t bands = extractor.bands;
  const size_t n = samples.size();
  // A remainder shorter than one hop starts no frame: 16000 samples at hop 160 give 100 frames,
  // 159 samples give none.
  const size_t frames = n / hop;

  // Pre-emphasis runs backwards so each sample still sees its unfiltered predecessor.
  for (size_t i = n; i-- > 1;) samples[i] -= config.preemphasis * samples[i - 1];
  const size_t half = n_fft / 2;
  // Half an FFT length of zeros on each side centres frame t on sample t * hop and keeps the last
  // frame's reads inside the buffer.
  std::vector<float> padded(n + n_fft, 0.0f);
  std::copy(samples.begin(), samples.end(), padded.begin() + static_cast<std::ptrdiff_t>(half));
  samples.clear();
  samples.shrink_to_fit();

  std::vector<float> window(win);
  // Dividing by win - 1 makes the Hann window symmetric, with zero at both ends; it needs at least
  // two points.
  const float denominator = static_cast<float>(win) - 1.0f;
  for (size_t j = 0; j < win; ++j)
    window[j] = 0.5f - 0.5f * std::cos(static_cast<float>(j) * 6.2831855f / denominator);
  // Centres the window in the FFT input, (512 - 400) / 2 = 56. A window longer than the FFT would
  // wrap this unsigned subtraction.
  const size_t offset = (n_fft - win) / 2;

  FeatureMatrix result{.values = std::vector<float>(frames * bands), .frames = frames, .bins = bands};
  std::vector<float> frame(n_fft, 0.0f);
  std::vector<float> spectrum(bins * 2);
  std::vector<float> power(bins);
  for (size_t t = 0; t < frames; ++t) {
    const float* source = padded.data() + t * hop + offset;
    // Rewrites just the windowed span; the values on either side keep their initial zeros from
    // frame to frame.
    for (size_t j = 0; j < win; ++j) frame[offset + j] = source[j] * window[j];
    if (auto done = extractor.fft_plan->forward(frame, spectrum); !done)
      return std::unexpected(audio_error("FFT failed: " + done.error()));
    for (size_t k = 0; k < bins; ++k) power[k] = spectrum[2 * k] * spectrum[2 * k] + spectrum[2 * k + 1] * spectrum[2 * k + 1];
    float* out = result.values.data() + t * bands;
    for (size_t m = 0; m < bands; ++m) {
      const float* weights = extractor.mel_filterbank.data() + m * bins;
      float sum = 0.0f;
      for (size_t k = extractor.band_spans[m].first; k < extractor.band_spans[m].last; ++k) sum += power[k] * weights[k];
      out[m] = std::log(sum + LOG_GUARD);
    }
  }
  // A single frame has no spread, and frames - 1 would divide by zero below, so its logs are
  // returned unnormalised.
  if (frames < 2) return result;

  std::vector<float> mean(bands, 0.0f);
  for (size_t t = 0; t < frames; ++t)
    for (size_t m = 0; m < bands; ++m) mean[m] += result.values[t * bands + m];
  for (float& m : mean) m /= static_cast<float>(frames);
  std::vector<float> variance(bands, 0.0f);
  for (size_t t = 0; t < frames; ++t)
    for (size_t m = 0; m < bands; ++m) {
      const float d = result.values[t * bands + m] - mean[m];
      variance[m] += d * d;
    }
  std::vector<float> scale(bands);
  for (size_t m = 0; m < bands; ++m) scale[m] = std::sqrt(variance[m] / static_cast<float>(frames - 1)) + STD_GUARD;
  for (size_t t = 0; t < frames; ++t)
    for (size_t m = 0; m < bands; ++m) result.values[t * bands + m] = (result.values[t * bands + m] - mean[m]) / scale[m];
  return result;
}

}  // namespace parlivo::engine::parakeet
