// The capture callbacks: sample conversions, down-mix, the recording flag, and level events.

#include "audio/capture_callbacks.h"
#include "base/log.h"
#include "fake_shell.h"
#include "log_capture.h"
#include "presentation/page_notifier.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

namespace parlivo::audio {
namespace {

using namespace std::chrono_literals;

// Puts the callbacks straight on the test's thread, with no stream or worker: the context is
// already recording and its level events end in a fake shell the test can read. The member
// initialisers run before the constructor body, so the shell exists when the notifier takes it.
struct Recorder {
  Recorder() {
    context.recording->store(true);
    context.app_handle_cell->set(std::make_shared<PageNotifier>(shell));
  }
  std::vector<float> buffer() const { return context.capture_buffer->get(); }
  std::vector<test::EmittedEvent> levels() const { return shell->events(); }

  std::shared_ptr<test::FakeShell> shell = std::make_shared<test::FakeShell>();
  CaptureContext context;
};

// Signed 16-bit values are divided by 32767, so the lowest one lands just below -1. 32-bit values
// are divided by 2^31, which makes 2^30 exactly 0.5. Unsigned 16-bit values are centred on
// 32767.5, so 32768 gives 0.5 / 32767.5, about 0.0000153.
TEST(SampleConversion, EachFormatScalesAsSpecified) {
  struct Case {
    float got;
    float want;
  };
  const Case cases[] = {
      {sample_to_f32(0.25f), 0.25f},
      {sample_to_f32(int16_t{32767}), 1.0f},
      {sample_to_f32(int16_t{-32768}), -32768.0f / 32767.0f},  // -1.0000305, not clamped
      {sample_to_f32(int16_t{16384}), 16384.0f / 32767.0f},
      {sample_to_f32(std::numeric_limits<int32_t>::min()), -1.0f},
      {sample_to_f32(int32_t{1 << 30}), 0.5f},
      {sample_to_f32(uint16_t{0}), -1.0f},
      {sample_to_f32(uint16_t{65535}), 1.0f},
  };
  // Compared exactly: the callbacks store these values as they are, and a changed divisor may
  // shift a result by only a few millionths.
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
  EXPECT_NEAR(sample_to_f32(int16_t{-32768}), -1.0000305f, 1e-7f);
  EXPECT_GT(sample_to_f32(uint16_t{32768}), 0.0f);  // not exactly the middle
  EXPECT_NEAR(sample_to_f32(uint16_t{32768}), 0.0000153f, 1e-7f);
}

// Each mono value is the mean of one frame, not its sum: with four channels, 1, 0, 0, 1 gives 2 /
// 4 = 0.5.
TEST(InputData, DownMixesFramesToMono) {
  struct Case {
    uint16_t channels;
    std::vector<float> values;
    std::vector<float> mono;
  };
  const Case cases[] = {
      {1, {0.1f, -0.2f}, {0.1f, -0.2f}},
      {0, {0.1f, -0.2f}, {0.1f, -0.2f}},                  // no channel count: one channel
      {2, {0.5f, -0.5f, 1.0f, 0.0f}, {0.0f, 0.5f}},
      {2, {0.5f, 0.5f, 1.0f}, {0.5f}},                    // the incomplete last frame is dropped
      {4, {1.0f, 0.0f, 0.0f, 1.0f, 0.2f, 0.2f, 0.2f, 0.2f}, {0.5f, 0.2f}},
      {3, {0.3f, 0.3f}, {}},                              // less than one frame
  };
  for (const Case& c : cases) {
    // Deliveries append to the buffer, so each case needs a recorder of its own.
    Recorder recorder;
    on_input_data<float>(recorder.context, c.channels, c.values);
    const auto buffer = recorder.buffer();
    // The size must stop the test on a mismatch, since the loop below indexes the expected values
    // by the buffer's length.
    ASSERT_EQ(buffer.size(), c.mono.size()) << "channels " << c.channels;
    for (size_t i = 0; i < buffer.size(); ++i) EXPECT_FLOAT_EQ(buffer[i], c.mono[i]) << "channels " << c.channels;
  }
}

// Three deliveries in different formats join one buffer in order of arrival. Scaling comes before
// mixing: the first frame becomes 1 and -1, whose mean is 0.
TEST(InputData, IntegerDeliveriesAreScaledThenMixed) {
  Recorder recorder;
  const std::vector<int16_t> stereo = {32767, -32767, 32767, 32767};
  on_input_data<int16_t>(recorder.context, 2, stereo);
  const std::vector<uint16_t> mono = {0, 65535};
  on_input_data<uint16_t>(recorder.context, 1, mono);
  const std::vector<int32_t> wide = {1 << 30};
  on_input_data<int32_t>(recorder.context, 1, wide);
  EXPECT_THAT(recorder.buffer(), testing::ElementsAre(0.0f, 1.0f, -1.0f, 1.0f, 0.5f));
}

TEST(InputData, NothingIsStoredOrSentWhileNotRecording) {
  Recorder recorder;
  recorder.context.recording->store(false);
  const std::vector<float> loud(480, 0.9f);
  on_input_data<float>(recorder.context, 1, loud);
  EXPECT_TRUE(recorder.buffer().empty());
  EXPECT_TRUE(recorder.levels().empty());
  // A delivery that is not recorded must not move the clock either, or it could hold back the
  // first level of the next recording.
  EXPECT_EQ(recorder.context.level_meter_clock->load(), 0u);
}

TEST(InputData, WithoutOutletSamplesAreKeptAndNoEventSent) {
  CaptureContext context;
  context.recording->store(true);
  // With the epoch a second in the past, the delivery falls at 1000 ms or later, well over the 50
  // ms needed after the clock's initial 0.
  context.capture_epoch = std::chrono::steady_clock::now() - 1s;
  const std::vector<float> values(480, 0.3f);
  on_input_data<float>(context, 1, values);
  EXPECT_EQ(context.capture_buffer->get().size(), 480u);
  EXPECT_GE(context.level_meter_clock->load(), 1000u);  // the slot is used up all the same
}

// The level is taken from the mixed values: (0 + 0.25) / 2 = 0.125, whose root 0.3536 times six is
// 2.12, capped at 1.
TEST(InputData, ReportsTheDeliveryLevel) {
  Recorder recorder;
  recorder.context.capture_epoch = std::chrono::steady_clock::now() - 1s;
  const std::vector<float> values = {0.5f, -0.5f, 1.0f, 0.0f};  // mono 0, 0.5: RMS 0.3536, level 1
  on_input_data<float>(recorder.context, 2, values);
  ASSERT_EQ(recorder.levels().size(), 1u);
  EXPECT_EQ(recorder.levels()[0].name, "waveform-data");
  EXPECT_EQ(recorder.levels()[0].payload, waveform_payload(1.0f));
}

// The middle bar shows the level itself and each step outwards takes off 0.12, never going below
// 0.08. At 0.3 the bars from the middle are 0.3, 0.18, and then 0.08 in place of 0.06.
TEST(WaveformLevels, BarsFollowTheLevel) {
  EXPECT_EQ(waveform_payload(0.0f), "[0.08,0.08,0.08,0.08,0.08,0.08,0.08]");
  EXPECT_EQ(waveform_payload(1.0f), "[0.64,0.76,0.88,1,0.88,0.76,0.64]");
  EXPECT_EQ(waveform_payload(0.3f), "[0.08,0.08,0.18,0.3,0.18,0.08,0.08]");
}

// The root is taken of the mean, so the count matters: 0.03125 / 2 = 0.015625, root 0.125, times
// six 0.75.
TEST(WaveformLevels, LevelIsRmsTimesSixCappedAtOne) {
  struct Case {
    float sum_of_squares;
    size_t count;
    float level;
  };
  const Case cases[] = {
      {0.0f, 10, 0.0f},
      {0.03125f, 2, 0.75f},                                   // RMS 0.125
      {1.0f, 1, 1.0f},                                        // capped
      {std::numeric_limits<float>::quiet_NaN(), 3, 1.0f},     // not a number counts as full
  };
  for (const Case& c : cases) {
    Recorder recorder;
    emit_waveform_levels(recorder.context, c.sum_of_squares, c.count, recorder.context.capture_epoch + 1s);
    ASSERT_EQ(recorder.levels().size(), 1u);
    EXPECT_EQ(recorder.levels()[0].payload, waveform_payload(c.level)) << c.sum_of_squares;
  }
}

// The times are passed in as offsets from the epoch, so no sleeping is needed. The gap counts from
// the last event sent, not from the last attempt: the skipped calls at 130 and 149 ms leave the
// clock at 100, which lets 150 through.
TEST(WaveformLevels, EventsAreSpacedByFiftyMilliseconds) {
  Recorder recorder;
  const Instant epoch = recorder.context.capture_epoch;
  // Had this empty call taken the slot, the clock would stand at 500 and the sends at 100, 150 and
  // 200 ms would be refused.
  emit_waveform_levels(recorder.context, 0.0f, 0, epoch + 500ms);  // no values: nothing, no slot
  EXPECT_EQ(recorder.context.level_meter_clock->load(), 0u);
  emit_waveform_levels(recorder.context, 0.0f, 1, epoch + 30ms);   // too early after 0
  emit_waveform_levels(recorder.context, 0.0f, 1, epoch + 100ms);  // sent, clock 100
  emit_waveform_levels(recorder.context, 0.0f, 1, epoch + 130ms);  // 30 ms later: skipped
  emit_waveform_levels(recorder.context, 0.0f, 1, epoch + 149ms);  // 49 ms: skipped
  emit_waveform_levels(recorder.context, 0.0f, 1, epoch + 150ms);  // 50 ms: sent
  emit_waveform_levels(recorder.context, 0.0f, 1, epoch + 200ms);  // 50 ms again: sent
  // Taken as time 0, this call is earlier than the clock's 200. It must neither add a fourth event
  // nor set the clock back.
  emit_waveform_levels(recorder.context, 0.0f, 1, epoch - 1s);     // before the epoch: time 0
  EXPECT_EQ(recorder.levels().size(), 3u);
  EXPECT_EQ(recorder.context.level_meter_clock->load(), 200u);
}

// A fresh context is not recording. The listener is set all the same, to show that an error
// outside a recording reaches the log but not the listener, and leaves the cut mark alone.
TEST(StreamError, IsLoggedOnlyWhileNothingRecords) {
  test::LogCapture log(log::audio(), "%l|%v");
  CaptureContext context;
  int calls = 0;
  context.on_cut->set([&] { ++calls; });
  on_stream_error(context, "the device associated with the stream is no longer available");
  EXPECT_THAT(log.lines_starting("error|"),
              testing::ElementsAre("error|Erro de áudio: the device associated with the stream is no longer available"));
  EXPECT_FALSE(context.cut_short->load());
  EXPECT_EQ(calls, 0);
}

// The first error sets the mark and calls the listener; the second finds the recording already cut
// and stays quiet, since one device failure can be reported several times.
TEST(StreamError, CutsTheRecordingOnceAndTellsItsListener) {
  Recorder recorder;
  int calls = 0;
  recorder.context.on_cut->set([&] { ++calls; });
  on_input_data<float>(recorder.context, 1, std::vector<float>{0.5f, 0.25f});
  on_stream_error(recorder.context, "first report");
  on_stream_error(recorder.context, "second report");
  EXPECT_TRUE(recorder.context.cut_short->load());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(recorder.buffer(), (std::vector<float>{0.5f, 0.25f}));  // what came before stays
}

}  // namespace
}  // namespace parlivo::audio
