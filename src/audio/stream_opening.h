#pragma once
// Opening a running microphone stream: the default device first, then the other input devices,
// each only at its own default rate and channel count, in the formats it advertises for them.

#include "audio/capture_context.h"
#include "audio/input_library.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace parlivo::audio {

struct DeviceSummary {
  std::string name;
  std::vector<SupportedRange> ranges;
  uint32_t default_rate = 48000;
  uint16_t default_channels = 1;
  bool is_default = false;
  bool monitor = false;
};

struct InputDeviceEntry {
  DeviceSummary summary;
  size_t device_index = 0;  // the library's device, used only to build a stream
};

struct CandidateConfig {
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
  CaptureFormat format = CaptureFormat::Other;
  bool operator==(const CandidateConfig&) const = default;
};

struct StreamCandidate {
  std::string device_name;
  std::vector<CandidateConfig> configs;  // tried in order; never empty
  bool operator==(const StreamCandidate&) const = default;
};

struct OpenStream {
  std::unique_ptr<InputStream> stream;  // running; dropping it releases the device
  std::string device_name;
  uint32_t sample_rate = 0;
};

// The entries of the library's devices with the fallbacks for what could not be read.
std::vector<InputDeviceEntry> describe_input_devices(const std::vector<RawInputDevice>& devices,
                                                     const std::optional<std::string>& default_name);

// The default device first; the others keep their order.
std::vector<DeviceSummary> order_devices(const std::vector<InputDeviceEntry>& entries);

// The next candidate from `cursor` on (advancing it past the device that gave it), or none when
// the summaries are used up.
std::optional<StreamCandidate> next_stream_config(std::span<const DeviceSummary> summaries, size_t& cursor);

// Every candidate in order, the first one twice: an immediate retry of the preferred device.
std::vector<StreamCandidate> plan_attempts(std::span<const DeviceSummary> summaries);

// Threads: blocks while devices are opened and tried (seconds on a slow sound server); the audio
// worker calls it.
std::expected<OpenStream, std::string> open_capture_stream(InputLibrary* library, const CaptureContext& context);
// The same on a fresh session with the system's sound service.
std::expected<OpenStream, std::string> open_capture_stream(const CaptureContext& context);

}  // namespace parlivo::audio
