// A program that logs after its statics are gone, as a thread nobody joins may: the handler is
// registered before the first log call, so it runs once the loggers' statics were destroyed.
#include "base/log.h"

#include <cstdlib>

int main() {
  std::atexit([] { parlivo::log::core().info("registrado depois do fim"); });
  parlivo::log::init_console(spdlog::level::info);
  parlivo::log::core().info("registrado antes do fim");
  return 0;
}
