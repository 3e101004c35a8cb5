// Stream opening over a scripted audio-input library: the planner's order, the attempt list,
// the fallbacks for unreadable device data, and the texts and log lines of each failure.

#include "audio/stream_opening.h"
#include "base/log.h"
#include "log_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <format>
#include <set>

namespace parlivo::audio {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Returned when there is no device to try. NOT_OPENED is for devices that were listed but gave no
// running stream; the cause in detail goes to the log, not into the returned text.
constexpr auto NO_DEVICE = "Nenhum microfone encontrado. Verifique o dispositivo de entrada padrão.";
constexpr auto NOT_OPENED = "Não consegui abrir o microfone. Verifique o dispositivo de entrada.";

SupportedRange range(uint32_t min_rate, uint32_t max_rate, uint16_t channels, CaptureFormat format) {
  return {min_rate, max_rate, channels, format};
}

// Builds a device with a readable name and default configuration that is not a monitor source.
// Tests that need anything else reset or set the field afterwards.
RawInputDevice device(std::string name, uint32_t rate, uint16_t channels, std::vector<SupportedRange> ranges) {
  return {std::move(name), DefaultInputConfig{rate, channels}, std::move(ranges), false};
}

// A stream that exists only to be counted: it raises the library's counter when built and lowers
// it when destroyed, so a test can tell a dropped stream from a leaked one. The counter is held by
// pointer, so the library must outlive its streams.
class ScriptedStream final : public InputStream {
 public:
  ScriptedStream(std::optional<std::string> play_error, int* alive) : play_error_(std::move(play_error)), alive_(alive) { ++*alive_; }
  ~ScriptedStream() override { --*alive_; }
  std::expected<void, std::string> play() override {
    if (play_error_) return std::unexpected(*play_error_);
    return {};
  }
  bool failed() const override { return false; }

 private:
  std::optional<std::string> play_error_;
  int* alive_;
};

// Devices, default name and refusals as a test sets them; records every build it is asked for.
class ScriptedLibrary final : public InputLibrary {
 public:
  std::optional<std::string> default_input_device_name() override { return default_name; }
  bool default_input_usable() override { return default_name.has_value(); }
  std::expected<std::vector<RawInputDevice>, std::string> input_devices() override {
    // Unset devices stand for a failed enumeration; an empty list is a successful one that found
    // nothing.
    if (!devices) return std::unexpected("enumeração falhou");
    return *devices;
  }
  std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(size_t index, const StreamRequest& request,
                                                                              const CaptureContext& context) override {
    // Recorded before any refusal, so refused attempts appear too. "1 F32 48000 1" reads as device
    // index, format, rate, channels.
    builds.push_back(std::format("{} {} {} {}", index, capture_format_name(request.format), request.sample_rate, request.channels));
    contexts_seen.insert(context.capture_buffer.get());
    if (refuse_build.contains(index)) return std::unexpected("recusado");
    std::optional<std::string> play_error;
    // The build still succeeds here; the error is handed to the stream and comes out only when it
    // is played.
    if (refuse_play.contains(index)) play_error = "the device associated with the stream is no longer available";
    return std::make_unique<ScriptedStream>(play_error, &alive_streams);
  }

  std::optional<std::string> default_name;
  std::optional<std::vector<RawInputDevice>> devices = std::vector<RawInputDevice>{};
  std::set<size_t> refuse_build;
  std::set<size_t> refuse_play;
  std::vector<std::string> builds;
  std::set<const void*> contexts_seen;
  int alive_streams = 0;
};

class StreamOpening : public testing::Test {
 protected:
  // Calls within one test share the library and the log, so builds and log lines pile up until a
  // test clears them.
  std::expected<OpenStream, std::string> open() { return open_capture_stream(&library, context); }

  ScriptedLibrary library;
  CaptureContext context;
  // The pattern puts the level before the message, which lets lines_starting("warning|") pick
  // lines by level.
  test::LogCapture log{log::audio(), "%l|%v"};
};

// An empty list, a failed enumeration and a null library must all end in the same text.
TEST_F(StreamOpening, NoDeviceAtAllIsReportedWithoutLogLine) {
  EXPECT_EQ(open().error(), NO_DEVICE);
  library.devices.reset();  // the enumeration itself fails
  EXPECT_EQ(open().error(), NO_DEVICE);
  EXPECT_EQ(open_capture_stream(nullptr, context).error(), NO_DEVICE);  // no sound service
  EXPECT_THAT(log.lines(), IsEmpty());
}

TEST_F(StreamOpening, OpensTheDefaultDeviceInItsBestFormat) {
  library.default_name = "USB";
  // The default device is second in the list, and its I16 range comes before its F32 one. Both
  // ranges cover 48000 Hz mono, so "1 F32 48000 1" shows that neither list order decides.
  library.devices = {{device("Interno", 44100, 2, {range(44100, 44100, 2, CaptureFormat::F32)}),
                      device("USB", 48000, 1, {range(8000, 48000, 1, CaptureFormat::I16), range(8000, 96000, 1, CaptureFormat::F32)})}};
  auto opened = open();
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->device_name, "USB");
  EXPECT_EQ(opened->sample_rate, 48000u);
  EXPECT_THAT(library.builds, ElementsAre("1 F32 48000 1"));
  EXPECT_EQ(library.contexts_seen, std::set<const void*>{context.capture_buffer.get()});
  EXPECT_THAT(log.lines(), IsEmpty());
}

TEST_F(StreamOpening, FirstCandidateIsRetriedBeforeTheOthers) {
  library.default_name = "Mic";
  library.devices = {{device("Mic", 48000, 2, {range(48000, 48000, 2, CaptureFormat::I16), range(48000, 48000, 2, CaptureFormat::F32)})}};
  library.refuse_build = {0};
  EXPECT_EQ(open().error(), NOT_OPENED);
  // The retry repeats the whole round of formats, F32 then I16 and again, rather than trying each
  // format twice in a row.
  EXPECT_THAT(library.builds, ElementsAre("0 F32 48000 2", "0 I16 48000 2", "0 F32 48000 2", "0 I16 48000 2"));
  auto warning = [](std::string format) { return "warning|audio: Mic 48000 Hz " + format + ": Falha ao criar stream de captura: recusado"; };
  EXPECT_THAT(log.lines_starting("warning|"), ElementsAre(warning("F32"), warning("I16"), warning("F32"), warning("I16")));
  // Each refused build leaves its own warning, but the whole opening ends in a single error line.
  EXPECT_THAT(log.lines_starting("error|"), ElementsAre("error|audio: falha ao abrir microfone: Falha ao criar stream de captura: recusado"));
}

TEST_F(StreamOpening, PlayFailureDropsTheStreamAndTriesTheNextDevice) {
  library.default_name = "A";
  library.devices = {{device("A", 48000, 1, {range(48000, 48000, 1, CaptureFormat::F32)}),
                      device("B", 16000, 1, {range(16000, 16000, 1, CaptureFormat::I32)})}};
  library.refuse_play = {0};
  auto opened = open();
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->device_name, "B");
  EXPECT_EQ(opened->sample_rate, 16000u);
  // Device A is the first candidate and so gets its second try before B. A's builds succeed both
  // times; only playing them fails.
  EXPECT_THAT(library.builds, ElementsAre("0 F32 48000 1", "0 F32 48000 1", "1 I32 16000 1"));
  // Three streams were built. A count above one would mean that a stream which failed to play was
  // kept, still holding its device.
  EXPECT_EQ(library.alive_streams, 1);  // only the running one
  EXPECT_THAT(log.lines_starting("warning|"),
              ElementsAre("warning|audio: A 48000 Hz F32: Não foi possível iniciar a captura: the device associated with the stream is no longer available",
                          "warning|audio: A 48000 Hz F32: Não foi possível iniciar a captura: the device associated with the stream is no longer available"));
}

TEST_F(StreamOpening, UnreadableDefaultsAndOtherFormats) {
  // Default configuration unreadable: tried at 48000 Hz mono, only where a range covers that.
  RawInputDevice unreadable = device("Velho", 0, 0, {range(8000, 48000, 1, CaptureFormat::I16), range(8000, 48000, 2, CaptureFormat::F32)});
  unreadable.default_config.reset();
  // Without a name the device still takes part and appears in the log as "dispositivo
  // desconhecido".
  unreadable.name.reset();
  RawInputDevice exotic = device("Exótico", 44100, 1, {range(44100, 44100, 1, CaptureFormat::Other)});
  library.devices = {{exotic, unreadable}};
  library.refuse_build = {1};
  EXPECT_EQ(open().error(), NOT_OPENED);
  // The first candidate (the exotic one, twice) is skipped without a word.
  EXPECT_THAT(library.builds, ElementsAre("1 I16 48000 1"));
  EXPECT_THAT(log.lines_starting("warning|"),
              ElementsAre("warning|audio: dispositivo desconhecido 48000 Hz I16: Falha ao criar stream de captura: recusado"));

  // Only formats that cannot be opened: skipped silently, the reason stays the first one.
  library.builds.clear();
  library.devices = {{exotic}};
  EXPECT_EQ(open().error(), NOT_OPENED);
  EXPECT_THAT(library.builds, IsEmpty());
  // The last line is taken because the log still holds the error of the first opening above.
  EXPECT_EQ(log.lines_starting("error|").back(), "error|audio: falha ao abrir microfone: nenhuma configuração aceita");
}

TEST_F(StreamOpening, DevicesNamedLikeTheDefaultOpenTheFirstOfThem) {
  library.default_name = "Mic";
  library.devices = {{device("Outro", 48000, 1, {range(48000, 48000, 1, CaptureFormat::F32)}),
                      device("Mic", 48000, 1, {range(48000, 48000, 1, CaptureFormat::F32)}),
                      device("Mic", 44100, 1, {range(44100, 44100, 1, CaptureFormat::I16)})}};
  // Device 2 is left willing: if the I16 attempt reached it, open() would succeed and the
  // expectation below would fail.
  library.refuse_build = {1, 0};
  EXPECT_EQ(open().error(), NOT_OPENED);
  // Candidates: Mic (F32 48000), Mic (I16 44100), Outro; every "Mic" build goes to device 1.
  EXPECT_THAT(library.builds, ElementsAre("1 F32 48000 1", "1 F32 48000 1", "1 I16 44100 1", "0 F32 48000 1"));
}

TEST_F(StreamOpening, MonitorSourcesAreNoFallback) {
  RawInputDevice monitor = device("Monitor of Built-in Audio", 48000, 2, {range(48000, 48000, 2, CaptureFormat::I16)});
  monitor.monitor = true;
  library.default_name = "Mic";
  library.devices = {{device("Mic", 48000, 1, {range(48000, 48000, 1, CaptureFormat::F32)}), monitor,
                      device("Headset", 16000, 1, {range(16000, 16000, 1, CaptureFormat::I16)})}};
  // The monitor, device 1, is the only one not refused, so falling back to it would turn this
  // failure into an opened stream.
  library.refuse_build = {0, 2};
  EXPECT_EQ(open().error(), NOT_OPENED);
  EXPECT_THAT(library.builds, ElementsAre("0 F32 48000 1", "0 F32 48000 1", "2 I16 16000 1"));

  // A monitor the user made the default is used as it is.
  library.builds.clear();
  // Device 1 is now the first candidate, so it opens although the devices around it still refuse.
  library.default_name = "Monitor of Built-in Audio";
  auto opened = open();
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->device_name, "Monitor of Built-in Audio");
}

TEST(StreamPlanning, FormatsFollowTheFixedPreference) {
  // Only ranges that cover the default 48000 Hz with exactly two channels count, which drops both
  // F32 entries below.
  DeviceSummary summary{.name = "Mic", .ranges = {}, .default_rate = 48000, .default_channels = 2, .is_default = true, .monitor = false};
  summary.ranges = {range(8000, 48000, 2, CaptureFormat::U16),     // upper bound included
                    range(48000, 96000, 2, CaptureFormat::Other),
                    range(8000, 192000, 1, CaptureFormat::F32),    // other channel count
                    range(8000, 44100, 2, CaptureFormat::F32),     // rate not covered
                    range(48000, 48000, 2, CaptureFormat::I16),
                    range(44100, 48000, 2, CaptureFormat::Other),
                    range(48000, 48000, 2, CaptureFormat::I32)};
  size_t cursor = 0;
  const std::vector<DeviceSummary> summaries = {summary};
  auto candidate = next_stream_config(summaries, cursor);
  ASSERT_TRUE(candidate);
  // The order is by format and not by range: U16 is listed first yet comes third. The two Other
  // ranges that fit collapse into one configuration.
  const std::vector<CandidateConfig> want = {{48000, 2, CaptureFormat::I16}, {48000, 2, CaptureFormat::I32},
                                             {48000, 2, CaptureFormat::U16}, {48000, 2, CaptureFormat::Other}};
  EXPECT_EQ(candidate->configs, want);
  // The first call moved the cursor past the only device, so the next one finds nothing. A caller
  // keeps the same cursor and calls until the result is empty.
  EXPECT_FALSE(next_stream_config(summaries, cursor));
}

TEST(StreamPlanning, DefaultFirstOthersInOrderAndDevicesWithoutCandidateLeftOut) {
  // "Mudo" drops out because its only range, 44100 Hz, does not cover its default of 48000 Hz. A
  // zero rate as in "B" is not treated like an unreadable configuration, which would be tried at
  // 48000 Hz.
  const auto entries = describe_input_devices(
      {device("A", 48000, 1, {range(48000, 48000, 1, CaptureFormat::F32)}),
       device("Mudo", 48000, 1, {range(44100, 44100, 1, CaptureFormat::F32)}),
       device("B", 0, 1, {range(48000, 48000, 1, CaptureFormat::F32)}),  // zero rate: nothing
       device("C", 44100, 1, {range(44100, 44100, 1, CaptureFormat::F32)}),
       device("Padrão", 16000, 1, {range(16000, 16000, 1, CaptureFormat::F32)})},
      "Padrão");
  // Moves the default, listed last, to the front and leaves the others in their listed order;
  // planning then repeats the first entry, hence "Padrão" twice.
  const auto ordered = order_devices(entries);
  std::vector<std::string> names;
  for (const auto& attempt : plan_attempts(ordered)) names.push_back(attempt.device_name);
  EXPECT_THAT(names, ElementsAre("Padrão", "Padrão", "A", "C"));
}

}  // namespace
}  // namespace parlivo::audio
