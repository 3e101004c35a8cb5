#pragma once
// Starting another program from the updater: an argument vector (never a shell line), a clean
// signal state, no descriptor of this process but the ones asked for.

#include <sys/types.h>

#include <expected>
#include <string>
#include <vector>

namespace parlivo::updater {

struct SpawnSpec {
  // The program's path first; it is run as it stands, not searched for.
  std::vector<std::string> argv;
  // Where its standard output goes; -1 for this process's own. Its input is always /dev/null.
  int stdout_fd = -1;
  bool drop_stderr = false;
  // A session of its own (it outlives this process), else a process group of its own.
  bool new_session = false;
};

// The new process's id, or the error code of the start. Threads: any.
std::expected<pid_t, int> spawn_program(const SpawnSpec& spec);

}  // namespace parlivo::updater
