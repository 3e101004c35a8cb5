/*
 * Runs microphone capture on one thread and gives other threads blocking calls to it. A request
 * puts a promise into a command, queues it and waits on the future; the worker handles one command
 * at a time, so its own members need no lock, while the context's cells are shared with the
 * capture thread. A start sets the recording flag, deliveries then fill the buffer, snapshots copy
 * from it, and a stop takes its contents and resamples them. The stream stays open for a while
 * after the stop, so that the next start can skip the opening.
 */
#include "audio/audio_worker.h"

#include "audio/duration_text.h"
#include "audio/resampler.h"
#include "base/log.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <thread>

namespace parlivo::audio {
namespace {

constexpr auto NO_ANSWER_IN_TIME = "Serviço de áudio não respondeu a tempo.";
constexpr auto WORKER_GONE = "Serviço de áudio indisponível.";

std::string send_failure_text(const std::string& cause) { return "Erro ao enviar comando de gravação: " + cause; }

class SystemCaptureBackend final : public CaptureBackend {
 public:
  std::expected<OpenStream, std::string> open_capture_stream(const CaptureContext& context) override {
    // The qualifier picks the namespace's function; without it the method would call itself.
    return audio::open_capture_stream(context);
  }
  std::optional<std::string> default_input_device_name() override {
    // No library gives no name, which a start treats like a changed device: it reopens the stream.
    auto library = open_input_library();
    return library ? library->default_input_device_name() : std::nullopt;
  }
};

// NaN samples are skipped, and an empty recording has peak 0.
float peak_of(const std::vector<float>& samples) {
  float peak = 0.0f;
  for (float sample : samples) {
    if (!std::isnan(sample)) peak = std::max(peak, std::abs(sample));
  }
  return peak;
}

class AudioWorker {
 public:
  AudioWorker(std::shared_ptr<std::atomic<bool>> recording, std::shared_ptr<CaptureBackend> backend,
              std::shared_ptr<const WorkerClock> clock)
      : backend_(std::move(backend)), clock_(std::move(clock)) {
    context_.recording = std::move(recording);
  }

  void run(AudioCommandReceiver& commands) {
    for (;;) {
      // Looked at before the queue, because `receive_until` hands over a waiting command even
      // after the deadline: a steady run of snapshots would otherwise keep an idle stream open.
      if (idle_deadline_ && clock_->now() >= *idle_deadline_) {
        close_idle_stream();
        continue;
      }
      Received received = idle_deadline_ ? commands.receive_until(*idle_deadline_, *clock_) : commands.receive();
      // Arrives only once the queue is empty, so commands sent before the last sender went are
      // still handled.
      if (std::holds_alternative<SendersGone>(received)) break;
      if (std::holds_alternative<ReceiveTimeout>(received)) {
        close_idle_stream();
        continue;
      }
      // Commands are passed by mutable reference because the handlers move callbacks and outlets
      // out of them and fulfil their promises. A new command type needs its own `handle` overload
      // to compile.
      std::visit([this](auto& command) { handle(command); }, std::get<AudioCommand>(received));
    }
    warm_stream_.reset();
  }

 private:
  std::string since(Instant t0) const { return format_duration(clock_->now() - t0); }

  void close_idle_stream() {
    warm_stream_.reset();
    idle_deadline_.reset();
    log::audio().info("audio: stream fechado após {} s de ociosidade", WARM_STREAM_IDLE.count());
  }

  // False before the first check. The cast drops fractions: 2.9 s counts as 2 and is recent, 3.0 s
  // is not.
  bool checked_recently(Instant now) const {
    return last_device_check_ &&
           std::chrono::duration_cast<std::chrono::seconds>(now - *last_device_check_) < DEVICE_RECHECK;
  }

  // The flag is set before the reply, so a requester told of success knows that deliveries are
  // already being stored.
  void capture_on_warm_stream(Start& command, Instant t0) {
    context_.recording->store(true);
    warm_stream_->stream->recording_started();
    log::audio().info("audio: stream reaproveitado, captura ativa em {}", since(t0));
    command.reply.set_value({});
  }

  // Prepares the shared cells first, then takes the cheapest way to a live stream: the warm one if
  // checked within DEVICE_RECHECK, the warm one if the default device still has its name, or else
  // a newly opened one. Each path answers the promise exactly once.
  void handle(Start& command) {
    const Instant t0 = clock_->now();
    context_.on_cut->set(std::move(command.on_cut));
    {
      // The mark is cleared under the buffer's lock, where `on_stream_error` sets it, so samples
      // and mark change together.
      auto buffer = context_.capture_buffer->lock();
      buffer->clear();  // whatever an unstopped earlier Start captured is discarded
      // Stop swaps the buffer for an empty vector, so the space is reserved anew here, on the
      // worker, rather than by growth on the capture thread. 4,800,000 mono samples last 100 s at
      // 48 kHz.
      if (buffer->capacity() < CAPTURE_RESERVE_SAMPLES) buffer->reserve(CAPTURE_RESERVE_SAMPLES);
      context_.cut_short->store(false);
    }
    idle_deadline_.reset();  // a capturing stream is never closed for idleness

    // A stream whose device failed delivers nothing more; recording on it would lose the dictation.
    if (warm_stream_ && warm_stream_->stream->failed()) {
      warm_stream_.reset();
      log::audio().info("audio: stream com erro; reabrindo stream ({})", since(t0));
    }
    if (warm_stream_) {
      if (checked_recently(clock_->now())) return capture_on_warm_stream(command, t0);
      last_device_check_ = clock_->now();
      const std::optional<std::string> default_name = backend_->default_input_device_name();
      // An unknown default name counts as a change, so the stream is reopened.
      if (default_name && *default_name == warm_stream_->device_name) return capture_on_warm_stream(command, t0);
      warm_stream_.reset();
      log::audio().info("audio: dispositivo mudou; reabrindo stream ({})", since(t0));
    }

    auto opened = backend_->open_capture_stream(context_);
    if (!opened) {
      // An earlier Start that was never stopped may have left the flag set. With no stream and no
      // idle deadline left, the worker then waits for the next command without a time limit.
      context_.recording->store(false);
      context_.on_cut->set({});
      log::audio().error("audio: falha ao abrir microfone: {}", opened.error());
      command.reply.set_value(std::unexpected(opened.error()));
      return;
    }
    // Read before `*opened` is moved from; later stops and snapshots resample from this rate.
    device_rate_ = opened->sample_rate;
    context_.recording->store(true);
    warm_stream_ = std::make_unique<OpenStream>(std::move(*opened));
    last_device_check_ = clock_->now();
    log::audio().info("audio: stream aberto e capturando em {} ({} Hz).", since(t0), device_rate_);
    command.reply.set_value({});
  }

  // Opens a stream without setting the recording flag, so its deliveries are dropped until a
  // Start. A stream that is already open is left as it is, and its idle deadline is not extended.
  void handle(WarmUp&) {
    if (warm_stream_) return;
    const Instant t0 = clock_->now();
    auto opened = backend_->open_capture_stream(context_);
    if (!opened) {
      // Only logged, since the command carries no promise; the next Start tries to open again and
      // reports its own error.
      log::audio().warn("audio: warm-up não abriu stream: {}", opened.error());
      return;
    }
    device_rate_ = opened->sample_rate;
    warm_stream_ = std::make_unique<OpenStream>(std::move(*opened));
    log::audio().info("audio: warm-up stream pré-aberto em {} ({} Hz).", since(t0), device_rate_);
    idle_deadline_ = clock_->now() + WARM_STREAM_IDLE;
    // Opening counts as a device check: a Start within the next 3 s skips the name lookup.
    last_device_check_ = clock_->now();
  }

  void handle(Stop& command) {
    const Instant t0 = clock_->now();
    // Cleared before the buffer is taken, so new deliveries are refused. One that had already
    // passed its check may still append after the swap; the next Start's clear discards it.
    context_.recording->store(false);
    std::vector<float> taken;
    bool cut_short = false;
    {
      auto buffer = context_.capture_buffer->lock();
      // The swap keeps the lock short however long the recording is; peak and resampling are
      // worked out after it is released.
      buffer->swap(taken);
      cut_short = context_.cut_short->exchange(false);
    }
    context_.on_cut->set({});
    const size_t count = taken.size();
    const float peak = peak_of(taken);
    command.reply.set_value(Recording{resample_to_16k(taken, device_rate_), cut_short});
    log::audio().info("audio: stop→{} amostras, pico {:.5f}, em {}.", count, peak, since(t0));
    if (cut_short) log::audio().warn("audio: gravação cortada: o dispositivo falhou durante a captura");
    // The idle time runs from the end of the recording, as Start removed the deadline.
    if (warm_stream_) idle_deadline_ = clock_->now() + WARM_STREAM_IDLE;
  }

  void handle(Snapshot& command) {
    if (command.tail_samples == 0) {
      const std::vector<float> copy = context_.capture_buffer->get();
      command.reply.set_value(resample_to_16k(copy, device_rate_));
      return;
    }
    std::vector<float> copy;
    {
      // Only the copy is made under the lock, so the capture thread does not wait for the
      // resampling.
      auto buffer = context_.capture_buffer->lock();
      const size_t start = tail_start(buffer->size(), command.tail_samples);
      copy.assign(buffer->begin() + static_cast<std::ptrdiff_t>(start), buffer->end());
    }
    std::vector<float> tail = resample_to_16k(copy, device_rate_);
    // The margin and the grid rounding make the result longer than asked, so the surplus goes from
    // the front and the newest samples stay.
    if (tail.size() > command.tail_samples) {
      tail.erase(tail.begin(), tail.end() - static_cast<std::ptrdiff_t>(command.tail_samples));
    }
    command.reply.set_value(std::move(tail));
  }

  // Where the copy of a tail starts at the device's rate: a little before the stretch, for the
  // resampler's taps, and on a sample whose time falls on the 16 kHz grid, so the tail's samples
  // are those of the whole recording's resampling.
  size_t tail_start(size_t available, size_t tail_samples) const {
    // A rate of 0 would make the grid 0 and the remainder below a division by zero.
    const uint64_t rate = device_rate_ == 0 ? TARGET_SAMPLE_RATE : device_rate_;
    const uint64_t wanted = (static_cast<uint64_t>(tail_samples) * rate + TARGET_SAMPLE_RATE - 1) / TARGET_SAMPLE_RATE;
    const uint64_t margin = 64 * (rate / TARGET_SAMPLE_RATE + 1);
    // Also keeps the unsigned subtraction below from wrapping when the recording is short.
    if (wanted + margin >= available) return 0;
    const uint64_t grid = rate / std::gcd(rate, static_cast<uint64_t>(TARGET_SAMPLE_RATE));
    const uint64_t start = available - wanted - margin;
    return static_cast<size_t>(start - start % grid);
  }

  void handle(SetAppHandle& command) { context_.app_handle_cell->set(std::move(command.outlet)); }

  std::shared_ptr<CaptureBackend> backend_;
  std::shared_ptr<const WorkerClock> clock_;
  CaptureContext context_;
  std::unique_ptr<OpenStream> warm_stream_;  // the warm stream, when one is open
  // Rate of the samples in the buffer; it changes only when a stream is opened and outlasts that
  // stream.
  uint32_t device_rate_ = TARGET_SAMPLE_RATE;
  // Set only while a stream is open with no recording going on; when empty, `run` waits without a
  // limit.
  std::optional<Instant> idle_deadline_;
  std::optional<Instant> last_device_check_;
};

// Whether the answer came before `deadline` of the wait's clock.
template <class T>
bool answered_in_time(const std::future<T>& answer, const WorkerClock& clock, Instant deadline) {
  // Waits before looking at the clock, so an answer that is already there counts even past the
  // deadline. A negative slice becomes a plain poll, and a broken promise also ends the wait, to
  // surface in `get`.
  while (answer.wait_for(std::max(clock.wait_slice(deadline), std::chrono::nanoseconds::zero())) != std::future_status::ready) {
    if (clock.now() >= deadline) return false;
  }
  return true;
}

// A worker that is gone is an error, not an empty recording: that would read as silence.
template <class Answer, class Request, class... Extra>
std::expected<Answer, std::string> request_samples(const AudioCommandSender& audio_commands, const ReplyWait& wait,
                                                   Extra... extra) {
  std::promise<Answer> reply;
  std::future<Answer> answer = reply.get_future();
  const Instant deadline = wait.clock->now() + wait.timeout;
  if (auto sent = audio_commands.send(Request{std::move(reply), extra...}); !sent) return std::unexpected(send_failure_text(sent.error()));
  if (!answered_in_time(answer, *wait.clock, deadline)) return std::unexpected(NO_ANSWER_IN_TIME);
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return std::unexpected(WORKER_GONE);
  }
}

}  // namespace

std::shared_ptr<CaptureBackend> system_capture_backend() { return std::make_shared<SystemCaptureBackend>(); }

void audio_worker_loop(AudioCommandReceiver commands, std::shared_ptr<std::atomic<bool>> recording,
                       std::shared_ptr<CaptureBackend> backend, std::shared_ptr<const WorkerClock> clock) {
  AudioWorker worker(std::move(recording), std::move(backend), std::move(clock));
  worker.run(commands);
}

AudioService spawn_audio_service(std::shared_ptr<CaptureBackend> backend, std::shared_ptr<const WorkerClock> clock) {
  auto [sender, receiver] = make_command_channel();
  AudioService service{.audio_commands = std::move(sender)};
  // The thread shares the caller's recording flag but holds no sender; a copy of its own would
  // keep the queue open and the loop would never end.
  std::thread(audio_worker_loop, std::move(receiver), service.recording, std::move(backend), std::move(clock)).detach();
  return service;
}

std::expected<void, std::string> start_capture(const AudioCommandSender& audio_commands, const ReplyWait& wait,
                                               std::function<void()> on_cut) {
  std::promise<std::expected<void, std::string>> reply;
  auto answer = reply.get_future();
  const Instant deadline = wait.clock->now() + wait.timeout;
  if (auto sent = audio_commands.send(Start{std::move(reply), std::move(on_cut)}); !sent)
    return std::unexpected(send_failure_text(sent.error()));
  if (!answered_in_time(answer, *wait.clock, deadline)) {
    // The worker may still start later; the queued Stop keeps it from recording unseen.
    (void)audio_commands.send(Stop{});
    return std::unexpected(NO_ANSWER_IN_TIME);
  }
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return std::unexpected(WORKER_GONE);
  }
}

std::expected<Recording, std::string> stop_recording(const AudioCommandSender& audio_commands, const ReplyWait& wait) {
  return request_samples<Recording, Stop>(audio_commands, wait);
}

std::expected<std::vector<float>, std::string> stop_capture(const AudioCommandSender& audio_commands,
                                                           const ReplyWait& wait) {
  // Errors pass through unchanged; the cut-short mark is dropped.
  return stop_recording(audio_commands, wait).transform([](Recording recording) { return std::move(recording.samples); });
}

std::expected<std::vector<float>, std::string> snapshot_capture(const AudioCommandSender& audio_commands,
                                                               const ReplyWait& wait) {
  return request_samples<std::vector<float>, Snapshot>(audio_commands, wait);
}

std::expected<std::vector<float>, std::string> snapshot_tail(const AudioCommandSender& audio_commands,
                                                             size_t tail_samples, const ReplyWait& wait) {
  // A `tail_samples` of 0 asks for the whole recording.
  return request_samples<std::vector<float>, Snapshot>(audio_commands, wait, tail_samples);
}

void send_warm_up(const AudioCommandSender& audio_commands) { (void)audio_commands.send(WarmUp{}); }

void set_app_handle(const AudioCommandSender& audio_commands, std::shared_ptr<LevelOutlet> outlet) {
  (void)audio_commands.send(SetAppHandle{std::move(outlet)});
}

}  // namespace parlivo::audio
