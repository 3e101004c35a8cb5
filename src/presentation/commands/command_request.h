#pragma once
// A page's command request as the shell hands it to the dispatcher, and the channel its answer
// goes back through.

#include "core/app_state.h"
#include "platform/page_bridge.h"
#include "platform/shell.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace parlivo::commands {

// What a command body answers: a JSON value (null when there is nothing to return), or the
// error text the page shows unchanged.
using CommandResult = std::expected<nlohmann::ordered_json, std::string>;

// The shell's records, as the commands see them.
using CommandRequest = platform::PageRequest;
using CommandAnswer = platform::PageAnswer;

// The reply channel of one request. Copies share it; the first answer wins and later ones are
// dropped. Threads: callable from any thread; the sink decides where the answer is delivered.
class Reply {
 public:
  using Sink = std::function<void(CommandAnswer)>;
  explicit Reply(Sink sink);

  void resolve(const nlohmann::ordered_json& value) const;
  void reject(std::string_view error_text) const;
  void answer(const CommandResult& result) const;

 private:
  struct Channel;
  std::shared_ptr<Channel> channel_;
};

// What every command reaches: the application handle and the state it manages.
struct CommandContext {
  platform::AppHandle app;
  std::shared_ptr<AppState> state;
};

// Compact JSON as sent to the pages (invalid UTF-8 written as U+FFFD).
std::string answer_json(const nlohmann::ordered_json& value);

}  // namespace parlivo::commands
