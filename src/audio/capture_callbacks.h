#pragma once
// What every input stream calls on its capture thread: the sample deliveries, turned into mono
// f32 and appended to the recording, with their level handed to the level outlet at most every
// 50 ms; and the stream's errors.
//
// Threads: called on the stream's capture thread (at real-time priority), so nothing here waits
// for another thread beyond the recording buffer's short lock.

#include "audio/capture_context.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace parlivo::audio {

// Twenty a second: the capsule draws every one of them, eased into the next.
inline constexpr std::chrono::milliseconds LEVEL_EMIT_INTERVAL{50};
inline constexpr float LEVEL_GAIN = 6.0f;

// No value is clamped: the most negative 16-bit value gives -1.0000305.
inline float sample_to_f32(float x) { return x; }
inline float sample_to_f32(int16_t x) { return static_cast<float>(x) / 32767.0f; }
inline float sample_to_f32(int32_t x) { return static_cast<float>(x) / 2147483648.0f; }
inline float sample_to_f32(uint16_t x) { return (static_cast<float>(x) / 65535.0f) * 2.0f - 1.0f; }

// One delivery of interleaved values; stores nothing while the context is not recording.
template <class Sample>
void on_input_data(const CaptureContext& context, uint16_t channels, std::span<const Sample> values);

extern template void on_input_data<float>(const CaptureContext&, uint16_t, std::span<const float>);
extern template void on_input_data<int16_t>(const CaptureContext&, uint16_t, std::span<const int16_t>);
extern template void on_input_data<int32_t>(const CaptureContext&, uint16_t, std::span<const int32_t>);
extern template void on_input_data<uint16_t>(const CaptureContext&, uint16_t, std::span<const uint16_t>);

// Hands the level of a delivery's mono values (their sum of squares and count) to the context's
// outlet, unless one went up less than LEVEL_EMIT_INTERVAL before `now`.
void emit_waveform_levels(const CaptureContext& context, float sum_of_squares, size_t count,
                          Instant now = std::chrono::steady_clock::now());

// Logs a stream's failure; during a recording it marks the recording as cut short and calls the
// recording's listener, once.
void on_stream_error(const CaptureContext& context, std::string_view description);

}  // namespace parlivo::audio
