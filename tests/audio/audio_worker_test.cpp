// The audio worker's rules over a scripted sound system and a clock the test moves: warm-up,
// reuse within 3 s, device changes, the 90 s idle close, Stop and Snapshot answers, the client
// operations' texts when the worker is gone or silent.

#include "audio/audio_worker.h"
#include "audio/capture_callbacks.h"
#include "base/log.h"
#include "fake_shell.h"
#include "log_capture.h"
#include "presentation/page_notifier.h"
#include "test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace parlivo::audio {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;

class FakeClock final : public WorkerClock {
 public:
  // A rushing clock jumps to the deadline of every wait: waits end at once, timed out.
  explicit FakeClock(bool rushing = false) : rushing_(rushing) {}
  Instant now() const override { return Instant(std::chrono::nanoseconds(ns_.load())); }
  // The waiter looks at the fake time again every millisecond.
  std::chrono::nanoseconds wait_slice(Instant deadline) const override {
    if (rushing_ && deadline > now()) ns_ += (deadline - now()).count();
    return 1ms;
  }
  void advance(std::chrono::nanoseconds step) { ns_ += step.count(); }

 private:
  bool rushing_;
  mutable std::atomic<int64_t> ns_{std::chrono::nanoseconds(1000s).count()};
};

struct BackendState {
  std::mutex mutex;
  std::string device_name = "Microfone USB";
  uint32_t rate = 48000;
  std::optional<std::string> default_name = "Microfone USB";
  std::optional<std::string> open_error;
  int opens = 0;
  int default_queries = 0;
  int alive = 0;
  std::optional<CaptureContext> context;
  std::atomic<bool> fail_streams{false};
  std::atomic<bool> hold_open{false};
  std::atomic<bool> held{false};  // an opening waits for `hold_open` to end
};

class FakeStream final : public InputStream {
 public:
  explicit FakeStream(std::shared_ptr<BackendState> state) : state_(std::move(state)) {}
  ~FakeStream() override {
    std::scoped_lock lock(state_->mutex);
    --state_->alive;
  }
  std::expected<void, std::string> play() override { return {}; }
  bool failed() const override { return state_->fail_streams; }

 private:
  std::shared_ptr<BackendState> state_;
};

class FakeBackend final : public CaptureBackend {
 public:
  explicit FakeBackend(std::shared_ptr<BackendState> state) : state_(std::move(state)) {}
  std::expected<OpenStream, std::string> open_capture_stream(const CaptureContext& context) override {
    while (state_->hold_open) {
      state_->held = true;
      std::this_thread::sleep_for(1ms);
    }
    std::scoped_lock lock(state_->mutex);
    ++state_->opens;
    state_->context = context;
    if (state_->open_error) return std::unexpected(*state_->open_error);
    ++state_->alive;
    state_->fail_streams = false;
    return OpenStream{std::make_unique<FakeStream>(state_), state_->device_name, state_->rate};
  }
  std::optional<std::string> default_input_device_name() override {
    std::scoped_lock lock(state_->mutex);
    ++state_->default_queries;
    return state_->default_name;
  }

 private:
  std::shared_ptr<BackendState> state_;
};

class AudioWorkerTest : public testing::Test {
 protected:
  AudioWorkerTest() {
    auto [sender, receiver] = make_command_channel();
    commands = std::move(sender);
    worker = std::thread(audio_worker_loop, std::move(receiver), recording, std::make_shared<FakeBackend>(state), clock);
  }
  ~AudioWorkerTest() override {
    commands = AudioCommandSender();
    if (worker.joinable()) worker.join();
  }

  // Every command sent before has been handled once this returns.
  void sync() { ASSERT_TRUE(snapshot_capture(commands)); }
  // Stop, and wait until the worker has finished with it (it logs after answering).
  std::expected<std::vector<float>, std::string> stop() {
    auto recorded = stop_capture(commands);
    sync();
    return recorded;
  }
  int opens() {
    std::scoped_lock lock(state->mutex);
    return state->opens;
  }
  int alive() {
    std::scoped_lock lock(state->mutex);
    return state->alive;
  }
  // Delivers samples as the stream's capture thread would.
  void deliver(const std::vector<float>& samples) {
    std::scoped_lock lock(state->mutex);
    on_input_data<float>(*state->context, 1, samples);
  }
  std::vector<std::string> info_lines() { return log.lines_starting("info|"); }

  test::LogCapture log{log::audio(), "%l|%v"};
  std::shared_ptr<BackendState> state = std::make_shared<BackendState>();
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<std::atomic<bool>> recording = std::make_shared<std::atomic<bool>>(false);
  AudioCommandSender commands;
  std::thread worker;
};

// A device failure during a recording: the listener of that recording hears of it once, and the
// stop hands over what came before, marked. A failure while nothing records marks nothing.
TEST_F(AudioWorkerTest, DeviceFailureCutsOnlyTheRecordingItHappensIn) {
  int cuts = 0;
  ASSERT_TRUE(start_capture(commands, {}, [&] { ++cuts; }));
  deliver(std::vector<float>(4800, 0.1f));
  {
    std::scoped_lock lock(state->mutex);
    on_stream_error(*state->context, "the device associated with the stream is no longer available");
    on_stream_error(*state->context, "the device associated with the stream is no longer available");
  }
  EXPECT_EQ(cuts, 1);
  auto cut = stop_recording(commands);
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->cut_short);
  EXPECT_EQ(cut->samples.size(), 1600u);
  sync();
  EXPECT_THAT(log.lines_starting("warning|"), ElementsAre("warning|audio: gravação cortada: o dispositivo falhou durante a captura"));

  {
    std::scoped_lock lock(state->mutex);
    on_stream_error(*state->context, "warm stream lost");
  }
  state->fail_streams = true;
  ASSERT_TRUE(start_capture(commands, {}, [&] { ++cuts; }));
  deliver(std::vector<float>(4800, 0.1f));
  auto whole = stop_recording(commands);
  ASSERT_TRUE(whole);
  EXPECT_FALSE(whole->cut_short);
  EXPECT_EQ(whole->samples.size(), 1600u);
  EXPECT_EQ(cuts, 1);
  EXPECT_EQ(opens(), 2);  // the failed stream was not reused
}

TEST_F(AudioWorkerTest, WarmStreamClosesAfterNinetyIdleSeconds) {
  send_warm_up(commands);
  sync();
  EXPECT_EQ(alive(), 1);
  EXPECT_FALSE(recording->load());  // the warm stream records nothing
  EXPECT_THAT(info_lines(), ElementsAre("info|audio: warm-up stream pré-aberto em 0ns (48000 Hz)."));
  clock->advance(89s);
  sync();
  EXPECT_EQ(alive(), 1);
  clock->advance(1s);
  ASSERT_TRUE(test::wait_until([&] { return alive() == 0; }));
  sync();
  EXPECT_EQ(info_lines().back(), "info|audio: stream fechado após 90 s de ociosidade");
  clock->advance(200s);
  sync();
  EXPECT_EQ(info_lines().size(), 2u);  // one close line only

  ASSERT_TRUE(start_capture(commands));
  EXPECT_EQ(opens(), 2);
  EXPECT_EQ(info_lines().back(), "info|audio: stream aberto e capturando em 0ns (48000 Hz).");
}

TEST_F(AudioWorkerTest, WarmUpKeepsTheDeadlineAndStopRenewsIt) {
  send_warm_up(commands);
  sync();
  clock->advance(60s);
  send_warm_up(commands);  // warm already: no new stream, no new deadline
  sync();
  EXPECT_EQ(opens(), 1);
  clock->advance(31s);
  ASSERT_TRUE(test::wait_until([&] { return alive() == 0; }));

  send_warm_up(commands);
  sync();
  clock->advance(60s);
  ASSERT_TRUE(stop());  // Stop while warm renews the 90 s
  clock->advance(31s);
  sync();
  EXPECT_EQ(alive(), 1);
  clock->advance(59s);
  ASSERT_TRUE(test::wait_until([&] { return alive() == 0; }));
}

TEST_F(AudioWorkerTest, CapturingStreamIsNeverClosedForIdleness) {
  send_warm_up(commands);
  ASSERT_TRUE(start_capture(commands));
  clock->advance(500s);
  sync();
  EXPECT_EQ(alive(), 1);
  EXPECT_TRUE(recording->load());
}

TEST_F(AudioWorkerTest, StartWithinThreeSecondsReusesWithoutAskingForTheDevice) {
  send_warm_up(commands);
  sync();
  clock->advance(2s);
  state->default_name = "Outro microfone";
  ASSERT_TRUE(start_capture(commands));
  EXPECT_EQ(opens(), 1);
  EXPECT_EQ(state->default_queries, 0);
  EXPECT_TRUE(recording->load());
  EXPECT_EQ(info_lines().back(), "info|audio: stream reaproveitado, captura ativa em 0ns");

  // The reuse did not renew the check: a second later the device is asked for and has changed.
  ASSERT_TRUE(stop());
  clock->advance(1s);
  ASSERT_TRUE(start_capture(commands));
  EXPECT_EQ(state->default_queries, 1);
  EXPECT_EQ(opens(), 2);
  const auto lines = info_lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "info|audio: dispositivo mudou; reabrindo stream (0ns)");
  EXPECT_EQ(lines.back(), "info|audio: stream aberto e capturando em 0ns (48000 Hz).");
}

TEST_F(AudioWorkerTest, DeviceCheckAfterThreeSeconds) {
  struct Case {
    std::optional<std::string> default_name;
    bool reused;
  };
  const Case cases[] = {{"Microfone USB", true}, {"Microfone USb", false}, {std::nullopt, false}};
  for (const Case& c : cases) {
    send_warm_up(commands);
    sync();
    clock->advance(3s);
    state->default_name = c.default_name;
    const int opens_before = opens();
    const int queries_before = state->default_queries;
    ASSERT_TRUE(start_capture(commands));
    EXPECT_EQ(state->default_queries, queries_before + 1);
    EXPECT_EQ(opens(), opens_before + (c.reused ? 0 : 1)) << c.default_name.value_or("(none)");
    EXPECT_EQ(alive(), 1);
    ASSERT_TRUE(stop());
    clock->advance(91s);
    ASSERT_TRUE(test::wait_until([&] { return alive() == 0; }));
    state->default_name = "Microfone USB";
  }
}

TEST_F(AudioWorkerTest, StopAnswersTheRecordingAtSixteenKilohertz) {
  ASSERT_TRUE(start_capture(commands));
  std::vector<float> samples(96000, 0.0f);
  samples[500] = -0.75f;
  samples[501] = std::numeric_limits<float>::quiet_NaN();
  deliver(samples);
  auto recorded = stop();
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->size(), 32000u);
  EXPECT_FALSE(recording->load());
  EXPECT_EQ(info_lines().back(), "info|audio: stop→96000 amostras, pico 0.75000, em 0ns.");
  EXPECT_EQ(state->context->capture_buffer->lock()->capacity(), 0u);  // handed over whole

  // Nothing captured since: an empty answer with a count and a peak of zero.
  auto again = stop();
  ASSERT_TRUE(again);
  EXPECT_THAT(*again, IsEmpty());
  EXPECT_EQ(info_lines().back(), "info|audio: stop→0 amostras, pico 0.00000, em 0ns.");
}

TEST_F(AudioWorkerTest, StartEmptiesTheBufferAndReservesRoom) {
  ASSERT_TRUE(start_capture(commands));
  deliver(std::vector<float>(300, 0.1f));
  ASSERT_TRUE(start_capture(commands));  // while capturing: what came before is discarded
  deliver(std::vector<float>(30, 0.2f));
  EXPECT_GE(state->context->capture_buffer->get().size(), 30u);
  EXPECT_GE(state->context->capture_buffer->lock()->capacity(), CAPTURE_RESERVE_SAMPLES);
  auto recorded = stop();
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->size(), 10u);
}

TEST_F(AudioWorkerTest, SnapshotCopiesWithoutStopping) {
  auto idle = snapshot_capture(commands);
  ASSERT_TRUE(idle);
  EXPECT_THAT(*idle, IsEmpty());

  state->rate = 16000;
  ASSERT_TRUE(start_capture(commands));
  deliver({0.1f, 0.2f, 0.3f});
  auto so_far = snapshot_capture(commands);
  ASSERT_TRUE(so_far);
  EXPECT_THAT(*so_far, ElementsAre(0.1f, 0.2f, 0.3f));
  EXPECT_TRUE(recording->load());
  deliver({0.4f});
  auto recorded = stop();
  ASSERT_TRUE(recorded);
  EXPECT_THAT(*recorded, ElementsAre(0.1f, 0.2f, 0.3f, 0.4f));
}

// The live preview asks for its window only; that stretch must equal the end of the whole
// recording's resampling, at a multiple rate and at a rate that needs the filter.
TEST_F(AudioWorkerTest, SnapshotTailIsTheEndOfTheWholeSnapshot) {
  for (uint32_t rate : {16000u, 48000u, 44100u}) {
    state->rate = rate;
    ASSERT_TRUE(start_capture(commands));
    std::vector<float> samples(rate * 3);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = std::sin(static_cast<float>(i) * 0.01f) * 0.5f;
    deliver(samples);
    auto whole = snapshot_capture(commands);
    auto tail = snapshot_tail(commands, 16000);
    auto longer_than_recording = snapshot_tail(commands, 160000);
    ASSERT_TRUE(whole && tail && longer_than_recording);
    ASSERT_EQ(tail->size(), 16000u) << rate;
    for (size_t i = 0; i < tail->size(); ++i) {
      ASSERT_NEAR((*tail)[i], (*whole)[whole->size() - tail->size() + i], 1e-5f) << rate << " at " << i;
    }
    EXPECT_EQ(*longer_than_recording, *whole) << rate;
    ASSERT_TRUE(stop());
  }
}

TEST_F(AudioWorkerTest, FailedOpeningIsAnsweredAndRetriedNextTime) {
  state->open_error = "Não consegui abrir o microfone. Verifique o dispositivo de entrada.";
  send_warm_up(commands);
  sync();
  EXPECT_THAT(log.lines_starting("warning|"),
              ElementsAre("warning|audio: warm-up não abriu stream: Não consegui abrir o microfone. Verifique o dispositivo de entrada."));
  recording->store(true);
  EXPECT_EQ(start_capture(commands).error(), "Não consegui abrir o microfone. Verifique o dispositivo de entrada.");
  EXPECT_FALSE(recording->load());
  EXPECT_THAT(log.lines_starting("error|"),
              ElementsAre("error|audio: falha ao abrir microfone: Não consegui abrir o microfone. Verifique o dispositivo de entrada."));
  state->open_error.reset();
  ASSERT_TRUE(start_capture(commands));
  EXPECT_EQ(opens(), 3);
}

TEST_F(AudioWorkerTest, StreamThatFailedIsReopened) {
  send_warm_up(commands);
  sync();
  state->fail_streams = true;  // the device reported an error
  ASSERT_TRUE(start_capture(commands));
  EXPECT_EQ(opens(), 2);
  EXPECT_EQ(alive(), 1);
  const auto lines = info_lines();
  EXPECT_EQ(lines[lines.size() - 2], "info|audio: stream com erro; reabrindo stream (0ns)");
}

TEST_F(AudioWorkerTest, LevelEventsGoThroughTheStoredOutlet) {
  auto shell = std::make_shared<test::FakeShell>();
  ASSERT_TRUE(start_capture(commands));
  state->context->capture_epoch -= 1s;  // let the first delivery take a level slot
  deliver(std::vector<float>(480, 0.5f));
  EXPECT_THAT(shell->events(), IsEmpty());
  set_app_handle(commands, std::make_shared<PageNotifier>(shell));
  sync();
  state->context->level_meter_clock->store(0);
  deliver(std::vector<float>(480, 0.5f));
  ASSERT_EQ(shell->events().size(), 1u);
  EXPECT_EQ(shell->events()[0].name, "waveform-data");
}

TEST_F(AudioWorkerTest, LastSenderGoneEndsTheWorkerAndReleasesTheDevice) {
  ASSERT_TRUE(start_capture(commands));
  AudioCommandSender copy = commands;
  commands = AudioCommandSender();
  ASSERT_TRUE(snapshot_capture(copy));
  EXPECT_EQ(alive(), 1);  // a copy keeps the worker
  copy = AudioCommandSender();
  worker.join();
  EXPECT_EQ(alive(), 0);
}

// A worker that is gone answers an error to every request, never an empty recording, which the
// dictation would take for silence.
TEST(AudioClient, ClosedQueueTexts) {
  constexpr auto CLOSED = "Erro ao enviar comando de gravação: sending on a closed channel";
  AudioCommandSender nowhere;
  // A worker that is gone after the last receive.
  AudioCommandSender orphan;
  {
    auto [sender, receiver] = make_command_channel();
    orphan = sender;
  }
  for (const AudioCommandSender* gone : {&nowhere, &orphan}) {
    EXPECT_EQ(start_capture(*gone).error(), CLOSED);
    auto stopped = stop_capture(*gone);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), CLOSED);
    auto snapshot = snapshot_capture(*gone);
    ASSERT_FALSE(snapshot);
    EXPECT_EQ(snapshot.error(), CLOSED);
  }
}

TEST(AudioClient, ReplyChannelClosedWithoutAnswer) {
  auto [sender, receiver] = make_command_channel();
  std::thread dropper([&receiver] {
    for (int i = 0; i < 3; ++i) (void)receiver.receive();  // taken and dropped unanswered
  });
  EXPECT_EQ(start_capture(sender).error(), "Serviço de áudio indisponível.");
  auto stopped = stop_capture(sender);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "Serviço de áudio indisponível.");
  auto snapshot = snapshot_capture(sender);
  ASSERT_FALSE(snapshot);
  EXPECT_EQ(snapshot.error(), "Serviço de áudio indisponível.");
  dropper.join();
}

TEST_F(AudioWorkerTest, SilentWorkerTimesOutAndDoesNotRecordUnseen) {
  state->hold_open = true;
  // The requester gives up only once its clock has passed the time-out, which it does here.
  std::atomic<bool> timed_out{false};
  std::thread timer([&] {
    EXPECT_TRUE(test::wait_until([&] { return state->held.load(); }));
    timed_out = true;
    clock->advance(REPLY_TIMEOUT);
  });
  EXPECT_EQ(start_capture(commands, {.clock = clock}).error(), "Serviço de áudio não respondeu a tempo.");
  EXPECT_TRUE(timed_out);
  timer.join();
  state->hold_open = false;
  sync();
  EXPECT_EQ(opens(), 1);
  EXPECT_FALSE(recording->load());  // the late Start was followed by the queued Stop
}

TEST(AudioClient, UnansweredRequestsTimeOut) {
  auto [sender, receiver] = make_command_channel();  // nobody serves the queue
  const ReplyWait rushed{.clock = std::make_shared<FakeClock>(true)};
  EXPECT_EQ(start_capture(sender, rushed).error(), "Serviço de áudio não respondeu a tempo.");
  EXPECT_EQ(stop_capture(sender, rushed).error(), "Serviço de áudio não respondeu a tempo.");
  EXPECT_EQ(snapshot_capture(sender, rushed).error(), "Serviço de áudio não respondeu a tempo.");
}

}  // namespace
}  // namespace parlivo::audio
