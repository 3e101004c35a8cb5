#pragma once
// The command dispatcher: the pages reach the native side only through the 28 commands of its
// table. `invoke_handler` picks the command by its exact name, and runs it either in place on
// the main thread or on the blocking pool, whose answer is posted back to the main thread.
//
//   Reply reply([](CommandAnswer answer) { /* to the page */ });
//   if (!invoke_handler(context, std::move(request), reply)) reply.reject(platform::command_not_found_text(name));

#include "presentation/commands/arguments.h"
#include "presentation/commands/command_request.h"

#include <span>
#include <string>
#include <string_view>

namespace parlivo::commands {

enum class Execution {
  // Runs to its end on the main thread and answers before `invoke_handler` returns.
  InPlace,
  // Runs on a worker of the blocking pool: bodies that may wait on the network, walk a disk,
  // load a model or ask the sound system. Its answer is posted back to the main thread.
  Pool,
};

struct CommandEntry {
  std::string_view name;
  Execution execution;
  // Reads the arguments in the table's order (the first argument error ends the command) and
  // runs the body.
  CommandResult (*run)(const CommandContext& context, const CommandRequest& request);
};

// The 28 commands.
std::span<const CommandEntry> command_table();

// False only when the name matches no command exactly; the answer goes through `reply`.
// Threads: main thread only.
bool invoke_handler(const CommandContext& context, CommandRequest request, Reply reply);

}  // namespace parlivo::commands
