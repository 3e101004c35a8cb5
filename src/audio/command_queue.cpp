/*
 * Carries commands from many senders to one receiver through a deque guarded by one mutex and
 * condition variable. Each end's destructor sets a flag under that mutex, which is how the other
 * end learns that it has gone.
 */
#include "audio/command_queue.h"

namespace parlivo::audio {
namespace {

class SteadyClock final : public WorkerClock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
  std::chrono::nanoseconds wait_slice(Instant deadline) const override { return deadline - now(); }
};

// Call with the mutex held and the wait over: an empty queue then means that the senders are gone.
Received take_front(detail::CommandChannel& channel) {
  if (channel.queue.empty()) return SendersGone{};
  Received received{std::in_place_index<0>, std::move(channel.queue.front())};
  channel.queue.pop_front();
  return received;
}

}  // namespace

std::shared_ptr<const WorkerClock> steady_clock() {
  // Never freed: a worker that is still waiting for an answer while the process exits copies it.
  static const auto* clock = new std::shared_ptr<const WorkerClock>(std::make_shared<const SteadyClock>());
  return *clock;
}

detail::SenderToken::~SenderToken() {
  std::scoped_lock lock(channel->mutex);
  channel->senders_gone = true;
  channel->changed.notify_all();
}

std::expected<void, std::string> AudioCommandSender::send(AudioCommand command) const {
  constexpr auto CLOSED_CHANNEL = "sending on a closed channel";
  // There is no token in a default-constructed or moved-from sender.
  if (!token_) return std::unexpected(CLOSED_CHANNEL);
  detail::CommandChannel& channel = *token_->channel;
  std::scoped_lock lock(channel.mutex);
  if (channel.receiver_gone) return std::unexpected(CLOSED_CHANNEL);
  channel.queue.push_back(std::move(command));
  channel.changed.notify_one();
  return {};
}

AudioCommandReceiver::~AudioCommandReceiver() {
  // A moved-from receiver has no channel to close.
  if (!channel_) return;
  // Outlives the lock, so the commands are destroyed, and their promises broken, with the mutex
  // free.
  std::deque<AudioCommand> dropped;
  {
    std::scoped_lock lock(channel_->mutex);
    channel_->receiver_gone = true;
    dropped.swap(channel_->queue);
  }
}

Received AudioCommandReceiver::receive() {
  std::unique_lock lock(channel_->mutex);
  channel_->changed.wait(lock, [&] { return !channel_->queue.empty() || channel_->senders_gone; });
  return take_front(*channel_);
}

Received AudioCommandReceiver::receive_until(Instant deadline, const WorkerClock& clock) {
  std::unique_lock lock(channel_->mutex);
  while (channel_->queue.empty() && !channel_->senders_gone) {
    // Checked on every wake-up, since a slice may be shorter than the time left; a queued command
    // wins over a passed deadline.
    if (clock.now() >= deadline) return ReceiveTimeout{};
    channel_->changed.wait_for(lock, clock.wait_slice(deadline));
  }
  return take_front(*channel_);
}

std::pair<AudioCommandSender, AudioCommandReceiver> make_command_channel() {
  auto channel = std::make_shared<detail::CommandChannel>();
  AudioCommandSender sender;
  sender.token_ = std::make_shared<detail::SenderToken>(channel);
  return {std::move(sender), AudioCommandReceiver(std::move(channel))};
}

}  // namespace parlivo::audio
