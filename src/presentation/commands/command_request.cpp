/*
 * Delivers a command's answer to its sink at most once. Success and failure are both turned into
 * JSON text and paired with a flag that tells them apart.
 */
#include "presentation/commands/command_request.h"

#include <atomic>

namespace parlivo::commands {

struct Reply::Channel {
  Sink sink;
  std::atomic<bool> answered{false};
};

Reply::Reply(Sink sink) : channel_(std::make_shared<Channel>()) { channel_->sink = std::move(sink); }

void Reply::resolve(const nlohmann::ordered_json& value) const {
  // `exchange` sets the flag and returns its old value in one atomic step, so when two threads
  // answer together just one reaches the sink.
  if (channel_->answered.exchange(true)) return;
  channel_->sink({true, answer_json(value)});
}

void Reply::reject(std::string_view error_text) const {
  if (channel_->answered.exchange(true)) return;
  channel_->sink({false, answer_json(nlohmann::ordered_json(std::string(error_text)))});
}

void Reply::answer(const CommandResult& result) const {
  if (result) resolve(*result);
  else reject(result.error());
}

std::string answer_json(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace parlivo::commands
