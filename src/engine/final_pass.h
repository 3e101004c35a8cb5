#pragma once
// The final pass of a dictation: the speech gate, then the engine the active model needs.

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace parlivo::engine {

struct SpeechEngine;

inline constexpr size_t GATE_FRAME_SAMPLES = 320;  // 20 ms at 16 kHz
inline constexpr float GATE_MIN_LEVEL = 0.004f;
inline constexpr float GATE_NOISE_RANK = 0.2f;
inline constexpr float GATE_NOISE_RATIO = 0.5f;
inline constexpr float GATE_NOISE_FACTOR = 3.0f;
inline constexpr float GATE_MAX_THRESHOLD = 0.08f;
inline constexpr size_t GATE_MIN_VOICED_FRAMES = 6;
inline constexpr size_t GATE_PAD_FRAMES = 4;

// The voiced stretch of the recording with a margin of frames on each side, or none when the
// recording holds no speech.
std::optional<std::vector<float>> speech_gate(std::span<const float> samples);

// Text of a finished recording (16 kHz mono), empty when no speech was found, or the user's
// error text.
// Threads: runs on a worker; blocks for the load when needed and the whole pass.
std::expected<std::string, std::string> transcribe_audio(const SpeechEngine& engine, std::span<const float> samples);

}  // namespace parlivo::engine
