/*
 * Logs one line at info level and returns 0, ignoring its arguments.
 */
#include "selfbench.h"

#include "log.h"

namespace parlivo {

int run_audio_selfbench(const std::vector<std::string>&) {
  log::init_console(spdlog::level::info);
  log::audio().info("audio: self-bench not built yet");
  return 0;
}

}  // namespace parlivo
