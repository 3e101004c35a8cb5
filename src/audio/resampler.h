#pragma once
// Every recording leaves audio capture as mono f32 at 16 kHz.

#include <cstdint>
#include <span>
#include <vector>

namespace parlivo::audio {

inline constexpr uint32_t TARGET_SAMPLE_RATE = 16000;

// Plain copy at 16 kHz, block means at whole multiples of it, a 32-tap Hann-windowed sinc
// (normalised by its own weights) at every other rate. Empty for no samples or a rate of 0.
std::vector<float> resample_to_16k(std::span<const float> samples, uint32_t device_rate);

}  // namespace parlivo::audio
