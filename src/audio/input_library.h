#pragma once
// The audio-input library as stream opening uses it. One instance is one session with the
// system's sound service; the miniaudio implementation lives in miniaudio_input.cpp.
//
// Threads: an instance is used by one thread at a time; its streams call back on capture
// threads of their own.

#include "audio/capture_context.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace parlivo::audio {

// The class of a sample format, in the order candidates are tried. `Other` cannot be opened.
enum class CaptureFormat { F32, I16, I32, U16, Other };

std::string_view capture_format_name(CaptureFormat format);

struct SupportedRange {
  uint32_t min_rate = 0;
  uint32_t max_rate = 0;
  uint16_t channels = 0;
  CaptureFormat format = CaptureFormat::Other;
};

struct DefaultInputConfig {
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
};

// One input device as the library reports it; what cannot be read is absent.
struct RawInputDevice {
  std::optional<std::string> name;
  std::optional<DefaultInputConfig> default_config;
  std::optional<std::vector<SupportedRange>> ranges;
  // A source that records what an output plays (PulseAudio's "Monitor of ..." sources).
  bool monitor = false;
};

// A built input stream; dropping it stops the device and ends its capture thread.
class InputStream {
 public:
  virtual ~InputStream() = default;
  virtual std::expected<void, std::string> play() = 0;
  // Whether the stream reported an error since it was built; it delivers nothing after that.
  virtual bool failed() const = 0;
  // A recording began on the stream: a stream that delivers rarely while nothing records goes
  // back to its recording pace now rather than at its next delivery.
  virtual void recording_started() {}
};

struct StreamRequest {
  CaptureFormat format = CaptureFormat::F32;
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
};

class InputLibrary {
 public:
  virtual ~InputLibrary() = default;
  // The display name of the system's default capture device; none without one.
  virtual std::optional<std::string> default_input_device_name() = 0;
  // Whether the default capture device is there and reports a format we can record.
  virtual bool default_input_usable() = 0;
  // The capture devices in the system's order; an error when the list cannot be read.
  virtual std::expected<std::vector<RawInputDevice>, std::string> input_devices() = 0;
  // Builds (does not start) a stream on the device at `device_index` of `input_devices`.
  virtual std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(
      size_t device_index, const StreamRequest& request, const CaptureContext& context) = 0;
};

// A session with the system's sound service (PulseAudio, else ALSA); none when neither answers.
std::unique_ptr<InputLibrary> open_input_library();

// Whether the default capture device is there and reports a format we can record, asked of the
// sound server through one session that is kept between calls, so a check every few seconds
// costs a few round trips rather than a new connection; a session the server dropped is opened
// anew. Without a sound server, ALSA is asked through a session of that call alone.
// Threads: any; calls run one at a time and block while they connect.
bool default_input_usable_now();

// Whether the sound server (PulseAudio, or one that speaks its protocol) takes a session now.
// Threads: any; blocks while it connects.
bool sound_server_answers();

// Whether the sound system lists any capture device at all, asked through a session of that call
// alone: without one nothing can be recorded, whatever any setting allows.
// Threads: any; blocks while it connects.
bool input_device_listed();

}  // namespace parlivo::audio
