#pragma once
// A page's command request as the shell hands it to the dispatcher, and the channel its answer
// goes back through.

#include "core/app_state.h"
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

struct CommandRequest {
  std::string name;
  // The arguments object; keys a command does not read are ignored.
  nlohmann::ordered_json args = nlohmann::ordered_json::object();
  // Set when the request carried a raw byte payload instead of an arguments object, which every
  // command that reads an argument refuses.
  bool raw_payload = false;
  // The label of the window whose page sent the request.
  std::string window_label;
};

// One answer as it travels back to the page: `ok` with the JSON text of the value, or not ok
// with the JSON text of the error string.
struct CommandAnswer {
  bool ok = false;
  std::string json;
};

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
