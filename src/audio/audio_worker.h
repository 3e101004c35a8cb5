#pragma once
// The audio worker: one thread that owns the input stream, keeps it warm between dictations and
// answers the recording commands of the rest of the program through its queue.
//
// Threads: the requests below may be sent from any thread. The three that wait for an answer
// block the caller until the worker replies or REPLY_TIMEOUT passes; the worker answers a start
// only once the device is open, so a start can take that long on a slow sound server.

#include "audio/command_queue.h"
#include "audio/stream_opening.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace parlivo::audio {

// How long a warm stream stays open without a recording.
inline constexpr std::chrono::seconds WARM_STREAM_IDLE{90};
// How long the default device's name, once checked, is trusted before a start looks again.
inline constexpr std::chrono::seconds DEVICE_RECHECK{3};
inline constexpr size_t CAPTURE_RESERVE_SAMPLES = 4'800'000;
// How long a requester waits for the worker's answer before it gives up.
inline constexpr std::chrono::seconds REPLY_TIMEOUT{5};

// How a requester waits for the answer: up to `timeout` as `clock` counts it.
struct ReplyWait {
  std::shared_ptr<const WorkerClock> clock = steady_clock();
  std::chrono::nanoseconds timeout = REPLY_TIMEOUT;
};

// What the worker needs of the sound system.
class CaptureBackend {
 public:
  virtual ~CaptureBackend() = default;
  virtual std::expected<OpenStream, std::string> open_capture_stream(const CaptureContext& context) = 0;
  virtual std::optional<std::string> default_input_device_name() = 0;
};

std::shared_ptr<CaptureBackend> system_capture_backend();

// Cheap to copy; every copy refers to the same worker, which ends when the last copy of
// `audio_commands` is gone.
struct AudioService {
  AudioCommandSender audio_commands;
  std::shared_ptr<std::atomic<bool>> recording = std::make_shared<std::atomic<bool>>(false);
};

AudioService spawn_audio_service(std::shared_ptr<CaptureBackend> backend = system_capture_backend(),
                                 std::shared_ptr<const WorkerClock> clock = steady_clock());

// The worker thread's body; returns once every sender is gone.
void audio_worker_loop(AudioCommandReceiver commands, std::shared_ptr<std::atomic<bool>> recording,
                       std::shared_ptr<CaptureBackend> backend, std::shared_ptr<const WorkerClock> clock);

// Starts a recording; the error is the worker's text or why it could not be reached. `on_cut`
// is called, on the stream's capture thread, when the device fails while this recording goes on.
// Threads: blocks up to REPLY_TIMEOUT (5 s).
std::expected<void, std::string> start_capture(const AudioCommandSender& audio_commands, const ReplyWait& wait = {},
                                               std::function<void()> on_cut = {});
// Ends the recording and hands it over at 16 kHz, saying whether a device failure cut it short;
// the same error texts as `start_capture` when the worker is gone, and an error when it does not
// answer in time. Threads: blocks up to REPLY_TIMEOUT (5 s).
std::expected<Recording, std::string> stop_recording(const AudioCommandSender& audio_commands, const ReplyWait& wait = {});
// The samples of `stop_recording`. Threads: blocks up to REPLY_TIMEOUT (5 s).
std::expected<std::vector<float>, std::string> stop_capture(const AudioCommandSender& audio_commands,
                                                           const ReplyWait& wait = {});
// The recording so far at 16 kHz, while it goes on; the same answers as `stop_capture`.
// Threads: blocks up to REPLY_TIMEOUT (5 s).
std::expected<std::vector<float>, std::string> snapshot_capture(const AudioCommandSender& audio_commands,
                                                               const ReplyWait& wait = {});
// Only the last `tail_samples` (16 kHz) of the recording so far, or all of it when shorter: the
// worker copies and resamples that stretch alone, so the cost does not grow with the recording.
// Threads: blocks up to REPLY_TIMEOUT (5 s).
std::expected<std::vector<float>, std::string> snapshot_tail(const AudioCommandSender& audio_commands,
                                                             size_t tail_samples, const ReplyWait& wait = {});

// Without an answer; a worker that is gone is ignored. Never blocks.
void send_warm_up(const AudioCommandSender& audio_commands);
// Where the capture's levels go from now on (the run's page port).
void set_app_handle(const AudioCommandSender& audio_commands, std::shared_ptr<LevelOutlet> outlet);

}  // namespace parlivo::audio
