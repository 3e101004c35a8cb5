#pragma once
// Normalised log-mel features of 16 kHz mono samples, as the Parakeet models take them.

#include "engine/parakeet/parakeet_error.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

struct kiss_fftr_state;

namespace parlivo::engine::parakeet {

struct PreprocessorConfig {
  std::string feature_extractor_type;
  uint64_t feature_size;  // mel bins
  uint64_t hop_length;
  uint64_t n_fft;
  std::string padding_side;
  float padding_value;
  float preemphasis;
  std::string processor_class;
  bool return_attention_mask;
  uint64_t sampling_rate;
  uint64_t win_length;
};

PreprocessorConfig default_preprocessor_config();

// A forward real FFT of a fixed length, planned once and shared by every extraction.
class RealFftPlan {
 public:
  explicit RealFftPlan(size_t length);
  size_t length() const { return length_; }
  // `input` must hold length() values and `output` length()/2 + 1 interleaved (re, im) pairs;
  // any other size is an error text.
  std::expected<void, std::string> forward(const std::vector<float>& input, std::vector<float>& output) const;

 private:
  size_t length_;
  std::shared_ptr<kiss_fftr_state> config_;
};

// Where one mel band's filter is non-zero: the spectrum bins [first, last).
struct BandSpan {
  size_t first = 0;
  size_t last = 0;
};

struct FeatureExtractor {
  std::vector<float> mel_filterbank;  // feature_size rows × (n_fft/2 + 1) columns, row-major
  std::vector<BandSpan> band_spans;   // one per row of the filterbank
  size_t bands = 0;
  size_t bins = 0;
  std::shared_ptr<const RealFftPlan> fft_plan;
};

FeatureExtractor build_feature_extractor(const PreprocessorConfig& config);

// Frames × mel bins, row-major.
struct FeatureMatrix {
  std::vector<float> values;
  size_t frames = 0;
  size_t bins = 0;
};

std::expected<FeatureMatrix, ParakeetError> extract_features(std::vector<float> samples,
                                                             const PreprocessorConfig& config,
                                                             const FeatureExtractor& extractor);

}  // namespace parlivo::engine::parakeet
