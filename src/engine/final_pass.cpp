/*
 * Turns a finished recording into text. The samples are checked, cut down to the stretch that
 * holds speech, and passed to whichever engine the active model belongs to. A recording that is
 * empty or has no detectable speech gives an empty string, not an error, and no model is resolved
 * for it. Each branch unloads the other engine's model before it runs its own.
 */
#include "engine/final_pass.h"

#include "base/log.h"
#include "engine/parakeet/parakeet_pass.h"
#include "engine/resolution.h"
#include "engine/speech_engine.h"
#include "engine/whisper.h"

#include <algorithm>
#include <cmath>

namespace parlivo::engine {
namespace {

// The span must not be empty, since the sum is divided by its size.
float rms(std::span<const float> samples) {
  float sum = 0.0f;
  for (float sample : samples) sum += sample * sample;
  return std::sqrt(sum / static_cast<float>(samples.size()));
}

}  // namespace

std::optional<std::vector<float>> speech_gate(std::span<const float> samples) {
  const size_t n = samples.size();
  if (n == 0) return std::nullopt;
  if (n < GATE_FRAME_SAMPLES) {
    if (rms(samples) > GATE_MIN_LEVEL) return std::vector<float>(samples.begin(), samples.end());
    return std::nullopt;
  }

  // Rounded up: two full frames and one extra sample make three frames, and the last is levelled
  // over its single sample.
  const size_t frames = (n + GATE_FRAME_SAMPLES - 1) / GATE_FRAME_SAMPLES;
  std::vector<float> levels;
  levels.reserve(frames);
  float peak = 0.0f;
  for (size_t start = 0; start < n; start += GATE_FRAME_SAMPLES) {
    levels.push_back(rms(samples.subspan(start, std::min(GATE_FRAME_SAMPLES, n - start))));
    peak = std::max(peak, levels.back());
  }
  if (peak < GATE_MIN_LEVEL) return std::nullopt;

  const auto rank = static_cast<size_t>(std::round(static_cast<float>(frames - 1) * GATE_NOISE_RANK));
  // A copy is reordered, because the scan below needs `levels` in time order.
  std::vector<float> sorted = levels;
  std::ranges::nth_element(sorted, sorted.begin() + static_cast<std::ptrdiff_t>(rank));
  const float noise_floor = sorted[rank];
  // A floor close to the peak means there are no quiet frames to measure noise from, so only the
  // minimum level applies.
  const float threshold = noise_floor < GATE_NOISE_RATIO * peak
                              ? std::clamp(noise_floor * GATE_NOISE_FACTOR, GATE_MIN_LEVEL, GATE_MAX_THRESHOLD)
                              : GATE_MIN_LEVEL;

  size_t voiced = 0, first = 0, last = 0;
  for (size_t i = 0; i < frames; ++i) {
    // Written as a negation so that a NaN level counts as unvoiced.
    if (!(levels[i] >= threshold)) continue;
    if (voiced++ == 0) first = i;
    last = i;
  }
  // Voiced frames are counted in total and need not be adjacent.
  if (voiced < GATE_MIN_VOICED_FRAMES) return std::nullopt;

  // The test keeps the unsigned subtraction from wrapping. With a padding of 2, voiced frames 5 to
  // 9 keep frames 3 to 11, including any pauses between them.
  const size_t begin = std::min((first > GATE_PAD_FRAMES ? first - GATE_PAD_FRAMES : 0) * GATE_FRAME_SAMPLES, n);
  const size_t end = std::min((std::min(last + GATE_PAD_FRAMES, frames - 1) + 1) * GATE_FRAME_SAMPLES, n);
  if (end <= begin) return std::nullopt;
  return std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(begin),
                            samples.begin() + static_cast<std::ptrdiff_t>(end));
}

std::expected<std::string, std::string> transcribe_audio(const SpeechEngine& engine, std::span<const float> samples) {
  if (samples.empty()) return std::string();
  // Checked before the gate, which would read invalid samples as silence.
  if (auto checked = check_samples(samples); !checked) return std::unexpected(checked.error());
  const std::optional<std::vector<float>> speech = speech_gate(samples);
  if (!speech) {
    log::engine().debug("Áudio sem fala detectável; pulando Whisper.");
    return std::string();
  }

  auto path = resolve_active_model(engine);
  if (!path) return std::unexpected(path.error());

  if (is_parakeet_package_path(*path)) {
    {
      // The inner scope releases the mutex before the long Parakeet pass begins.
      std::scoped_lock lock(engine.model_slot->mutex);
      engine.model_slot->model.reset();
    }
    return run_parakeet_final_pass(*engine.parakeet_slot, *path, *speech);
  }
  unload_parakeet_slot(*engine.parakeet_slot);
  return transcribe_whisper(engine, *speech, Pass::Final);
}

}  // namespace parlivo::engine
