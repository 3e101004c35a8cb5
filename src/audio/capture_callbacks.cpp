/*
 * Turns each delivery into mono samples in the shared buffer and reports its loudness, and passes
 * a device failure on to the recording's listener. The recording flag gates both paths, and the
 * buffer's lock orders them against the worker's start and stop. The level goes out after that
 * lock is released.
 */
#include "audio/capture_callbacks.h"

#include "base/log.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace parlivo::audio {
namespace {

// The mean of the channels: a 16-bit stereo frame of 32767 and 0 gives 0.5.
template <class Sample>
float mono_frame(const Sample* frame, size_t channels) {
  if (channels == 1) return sample_to_f32(frame[0]);
  if (channels == 2) return (sample_to_f32(frame[0]) + sample_to_f32(frame[1])) * 0.5f;
  float sum = 0.0f;
  for (size_t c = 0; c < channels; ++c) sum += sample_to_f32(frame[c]);
  return sum * (1.0f / static_cast<float>(channels));
}

uint64_t millis_since(Instant epoch, Instant now) {
  // A negative difference would become a huge unsigned number.
  if (now < epoch) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - epoch).count());
}

}  // namespace

template <class Sample>
void on_input_data(const CaptureContext& context, uint16_t channels, std::span<const Sample> values) {
  if (!context.recording->load()) return;
  const size_t width = channels == 0 ? 1 : channels;
  // An incomplete last frame is ignored: five stereo values make two frames.
  const size_t frames = values.size() / width;
  if (frames == 0) return;
  float sum_of_squares = 0.0f;
  auto append_mono = [&](std::vector<float>& out) {
    for (size_t f = 0; f < frames; ++f) {
      const float value = mono_frame(values.data() + f * width, width);
      sum_of_squares += value * value;
      out.push_back(value);
    }
  };
  if constexpr (std::is_same_v<Sample, float>) {
    // Floats need no conversion pass, so they go straight into the recording.
    auto buffer = context.capture_buffer->lock();
    append_mono(*buffer);
  } else {
    // Converted before locking, so the lock covers just the insertion.
    std::vector<float> mono;
    mono.reserve(frames);
    append_mono(mono);
    auto buffer = context.capture_buffer->lock();
    buffer->insert(buffer->end(), mono.begin(), mono.end());
  }
  emit_waveform_levels(context, sum_of_squares, frames);
}

// These match the header's extern declarations; another sample type needs both, and a
// `sample_to_f32`.
template void on_input_data<float>(const CaptureContext&, uint16_t, std::span<const float>);
template void on_input_data<int16_t>(const CaptureContext&, uint16_t, std::span<const int16_t>);
template void on_input_data<int32_t>(const CaptureContext&, uint16_t, std::span<const int32_t>);
template void on_input_data<uint16_t>(const CaptureContext&, uint16_t, std::span<const uint16_t>);

void emit_waveform_levels(const CaptureContext& context, float sum_of_squares, size_t count, Instant now) {
  if (count == 0) return;
  const uint64_t now_ms = millis_since(context.capture_epoch, now);
  uint64_t last = context.level_meter_clock->load();
  // A clock value ahead of `now` counts as no time passed, so nothing is sent.
  const uint64_t since_last = now_ms < last ? 0 : now_ms - last;
  if (since_last < static_cast<uint64_t>(LEVEL_EMIT_INTERVAL.count())) return;
  // Of two streams delivering in the same window only the one that moves the clock reports.
  if (!context.level_meter_clock->compare_exchange_strong(last, now_ms)) return;

  // An RMS of 0.1 gives 0.6; from about 0.167 up the level is 1. A NaN passes through `min` and is
  // caught below.
  float level = std::min(std::sqrt(sum_of_squares / static_cast<float>(count)) * LEVEL_GAIN, 1.0f);
  if (std::isnan(level)) level = 1.0f;

  // Held during the call, so the outlet cannot be replaced meanwhile.
  auto outlet = context.app_handle_cell->lock();
  if (*outlet) (*outlet)->capture_level({.level = level});
}

void on_stream_error(const CaptureContext& context, std::string_view description) {
  log::audio().error("Erro de áudio: {}", description);
  {
    // Under the buffer's lock, as Stop takes the recording: the mark belongs to one recording.
    auto buffer = context.capture_buffer->lock();
    // A failure after Stop marks nothing, and `exchange` lets only the first failure of a
    // recording through.
    if (!context.recording->load() || context.cut_short->exchange(true)) return;
  }
  // Called once the buffer's lock is released, so the listener does not hold up Stop.
  if (const std::function<void()> listener = context.on_cut->get()) listener();
}

}  // namespace parlivo::audio
