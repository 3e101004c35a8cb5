#pragma once
// The audio worker's messages and its unbounded queue: many senders, one receiver, first in
// first out. The receiver learns when the last sender is gone; a sender learns when the
// receiver is gone.
//
// Threads: senders (and their copies) may be used from any thread and never block; the
// receiver belongs to the worker thread.

#include "audio/capture_context.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace parlivo::audio {

// Where the levels of every recording go from now on.
struct SetAppHandle {
  std::shared_ptr<LevelOutlet> outlet;
};
struct Start {
  std::promise<std::expected<void, std::string>> reply;
  // Called on the capture thread when the device fails during this recording; it must not wait.
  std::function<void()> on_cut;
};
struct WarmUp {};
// A finished recording at 16 kHz.
struct Recording {
  std::vector<float> samples;
  bool cut_short = false;  // the device failed while it went on: what followed is missing
};
struct Stop {
  std::promise<Recording> reply;
};
struct Snapshot {
  std::promise<std::vector<float>> reply;
  size_t tail_samples = 0;  // at 16 kHz; 0: the whole recording
};

using AudioCommand = std::variant<SetAppHandle, Start, WarmUp, Stop, Snapshot>;

// The worker's notion of time; tests drive a fake one.
class WorkerClock {
 public:
  virtual ~WorkerClock() = default;
  virtual Instant now() const = 0;
  // How long a wait for `deadline` may block before the deadline is looked at again.
  virtual std::chrono::nanoseconds wait_slice(Instant deadline) const = 0;
};

std::shared_ptr<const WorkerClock> steady_clock();

namespace detail {
struct CommandChannel {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<AudioCommand> queue;
  bool senders_gone = false;
  bool receiver_gone = false;
};
// Shared by every copy of one sender; the last copy's end closes the channel for the receiver.
struct SenderToken {
  std::shared_ptr<CommandChannel> channel;
  ~SenderToken();
};
}  // namespace detail

class AudioCommandSender {
 public:
  AudioCommandSender() = default;  // connected to nothing: every send fails
  // Fails with "sending on a closed channel" once the worker is gone.
  std::expected<void, std::string> send(AudioCommand command) const;

 private:
  friend std::pair<AudioCommandSender, class AudioCommandReceiver> make_command_channel();
  std::shared_ptr<detail::SenderToken> token_;
};

struct ReceiveTimeout {};
struct SendersGone {};
using Received = std::variant<AudioCommand, ReceiveTimeout, SendersGone>;

class AudioCommandReceiver {
 public:
  AudioCommandReceiver(AudioCommandReceiver&&) = default;
  AudioCommandReceiver& operator=(AudioCommandReceiver&&) = default;
  ~AudioCommandReceiver();  // drops what is still queued, so its requesters see no answer

  Received receive();
  Received receive_until(Instant deadline, const WorkerClock& clock);

 private:
  friend std::pair<AudioCommandSender, AudioCommandReceiver> make_command_channel();
  explicit AudioCommandReceiver(std::shared_ptr<detail::CommandChannel> channel) : channel_(std::move(channel)) {}
  std::shared_ptr<detail::CommandChannel> channel_;
};

std::pair<AudioCommandSender, AudioCommandReceiver> make_command_channel();

}  // namespace parlivo::audio
