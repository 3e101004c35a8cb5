/*
 * Turns the library's list of input devices into a queue of stream attempts and walks it until one
 * stream plays. Raw devices become entries with missing readings filled in, the entries are sorted
 * into summaries, and each usable summary yields one candidate with a config per advertised
 * format. The opening loop maps each candidate back to its library device through the entries.
 * Failed attempts are logged as they happen, while the caller gets a fixed message.
 */
#include "audio/stream_opening.h"

#include "base/log.h"

#include <algorithm>
#include <array>

namespace parlivo::audio {
namespace {

constexpr std::array<CaptureFormat, 4> PREFERRED_FORMATS = {CaptureFormat::F32, CaptureFormat::I16, CaptureFormat::I32,
                                                           CaptureFormat::U16};

// Keeps the ranges that contain the device's default rate at exactly its default channel count,
// and collects their formats. With a default of 48000 Hz and 2 channels, an I16 range of 44100 to
// 48000 Hz with 2 channels counts, while an F32 range with 1 channel does not.
std::optional<StreamCandidate> candidate_for(const DeviceSummary& device) {
  const uint32_t rate = device.default_rate;
  const uint16_t channels = device.default_channels;
  if (rate == 0 || channels == 0) return std::nullopt;
  auto matches = [&](const SupportedRange& range) {
    return range.channels == channels && range.min_rate <= rate && rate <= range.max_rate;
  };
  std::vector<CaptureFormat> formats;
  for (CaptureFormat format : PREFERRED_FORMATS) {
    if (std::ranges::any_of(device.ranges, [&](const SupportedRange& r) { return matches(r) && r.format == format; }))
      formats.push_back(format);
  }
  // Formats outside the preferred list follow in the order advertised, each once however many
  // ranges name it. Other can enter here, and the opening loop passes over it.
  for (const SupportedRange& range : device.ranges) {
    if (matches(range) && std::ranges::find(formats, range.format) == formats.end()) formats.push_back(range.format);
  }
  if (formats.empty()) return std::nullopt;
  StreamCandidate candidate{.device_name = device.name, .configs = {}};
  for (CaptureFormat format : formats) candidate.configs.push_back({rate, channels, format});
  return candidate;
}

}  // namespace

std::string_view capture_format_name(CaptureFormat format) {
  switch (format) {
    case CaptureFormat::F32: return "F32";
    case CaptureFormat::I16: return "I16";
    case CaptureFormat::I32: return "I32";
    case CaptureFormat::U16: return "U16";
    case CaptureFormat::Other: return "Other";
  }
  return "Other";
}

// An absent default config leaves the 48000 Hz and 1 channel that DeviceSummary starts with;
// absent ranges become an empty list, for which candidate_for finds no format. The index is stored
// because sorting later loses the position.
std::vector<InputDeviceEntry> describe_input_devices(const std::vector<RawInputDevice>& devices,
                                                     const std::optional<std::string>& default_name) {
  std::vector<InputDeviceEntry> entries;
  for (size_t index = 0; index < devices.size(); ++index) {
    const RawInputDevice& device = devices[index];
    DeviceSummary summary;
    summary.name = device.name.value_or("dispositivo desconhecido");
    if (device.default_config) {
      summary.default_rate = device.default_config->sample_rate;
      summary.default_channels = device.default_config->channels;
    }
    summary.ranges = device.ranges.value_or(std::vector<SupportedRange>{});
    summary.is_default = default_name && *default_name == summary.name;
    summary.monitor = device.monitor;
    entries.push_back({std::move(summary), index});
  }
  return entries;
}

std::vector<DeviceSummary> order_devices(const std::vector<InputDeviceEntry>& entries) {
  std::vector<DeviceSummary> summaries;
  for (const auto& entry : entries) summaries.push_back(entry.summary);
  // Stability matters here: the comparison separates only default from non-default, so A, B, C
  // with B as the default become B, A, C.
  std::ranges::stable_sort(summaries, [](const DeviceSummary& a, const DeviceSummary& b) { return a.is_default && !b.is_default; });
  return summaries;
}

std::optional<StreamCandidate> next_stream_config(std::span<const DeviceSummary> summaries, size_t& cursor) {
  while (cursor < summaries.size()) {
    // The cursor moves before the checks, so a skipped device is not met again and the loop ends.
    const DeviceSummary& device = summaries[cursor++];
    // A fallback must never record what the speakers play; the user's own default is kept.
    if (device.monitor && !device.is_default) continue;
    if (auto candidate = candidate_for(device)) return candidate;
  }
  return std::nullopt;
}

std::vector<StreamCandidate> plan_attempts(std::span<const DeviceSummary> summaries) {
  std::vector<StreamCandidate> attempts;
  size_t cursor = 0;
  while (auto candidate = next_stream_config(summaries, cursor)) {
    // Copied first and moved second, since the same candidate fills both places: devices A and B
    // give A, A, B.
    if (attempts.empty()) attempts.push_back(*candidate);
    attempts.push_back(std::move(*candidate));
  }
  return attempts;
}

std::expected<OpenStream, std::string> open_capture_stream(InputLibrary* library, const CaptureContext& context) {
  constexpr auto NO_DEVICE_TEXT = "Nenhum microfone encontrado. Verifique o dispositivo de entrada padrão.";
  if (!library) return std::unexpected(NO_DEVICE_TEXT);
  const std::optional<std::string> default_name = library->default_input_device_name();
  const std::vector<InputDeviceEntry> entries =
      describe_input_devices(library->input_devices().value_or(std::vector<RawInputDevice>{}), default_name);
  if (entries.empty()) return std::unexpected(NO_DEVICE_TEXT);

  const std::vector<DeviceSummary> ordered = order_devices(entries);
  // Stays as the logged reason when no stream was tried, because the devices gave no candidate or
  // only the format Other.
  std::string failure = "nenhuma configuração aceita";
  for (const StreamCandidate& attempt : plan_attempts(ordered)) {
    for (const CandidateConfig& config : attempt.configs) {
      const auto device = std::ranges::find(entries, attempt.device_name, [](const InputDeviceEntry& e) { return e.summary.name; });
      if (device == entries.end() || config.format == CaptureFormat::Other) continue;
      const StreamRequest request{config.format, config.sample_rate, config.channels};
      auto stream = library->build_input_stream(device->device_index, request, context);
      std::string reason;
      if (!stream) {
        reason = "Falha ao criar stream de captura: " + stream.error();
      } else if (auto played = (*stream)->play(); !played) {
        // A stream that would not start is dropped before the next config, so the device is
        // released for that attempt.
        stream->reset();
        reason = "Não foi possível iniciar a captura: " + played.error();
      } else {
        return OpenStream{std::move(*stream), attempt.device_name, config.sample_rate};
      }
      failure = reason;
      log::audio().warn("audio: {} {} Hz {}: {}", attempt.device_name, config.sample_rate, capture_format_name(config.format), reason);
    }
  }
  log::audio().error("audio: falha ao abrir microfone: {}", failure);
  return std::unexpected("Não consegui abrir o microfone. Verifique o dispositivo de entrada.");
}

std::expected<OpenStream, std::string> open_capture_stream(const CaptureContext& context) {
  auto library = open_input_library();
  return open_capture_stream(library.get(), context);
}

}  // namespace parlivo::audio
