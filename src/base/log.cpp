#include "base/log.h"

#include <spdlog/cfg/env.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <unistd.h>

namespace parlivo::log {
namespace {

std::mutex registry_mutex;
spdlog::sink_ptr console_sink;

spdlog::color_mode style_from_environment() {
  const char* style = std::getenv("SPDLOG_STYLE");
  const std::string_view value = style ? style : "auto";
  if (value == "always") return spdlog::color_mode::always;
  if (value == "never") return spdlog::color_mode::never;
  return spdlog::color_mode::automatic;
}

spdlog::sink_ptr sink_locked() {
  if (!console_sink) console_sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(style_from_environment());
  return console_sink;
}

}  // namespace

void init_console(spdlog::level::level_enum default_level) {
  std::scoped_lock lock(registry_mutex);
  sink_locked();
  const char* filter = std::getenv("SPDLOG_LEVEL");
  if (filter && *filter) {
    spdlog::cfg::load_env_levels();
  } else {
    spdlog::set_level(default_level);
  }
  spdlog::flush_on(spdlog::level::trace);
}

spdlog::logger& target(std::string_view name) {
  std::scoped_lock lock(registry_mutex);
  const std::string key(name);
  if (auto existing = spdlog::get(key)) return *existing;
  auto logger = std::make_shared<spdlog::logger>(key, sink_locked());
  spdlog::initialize_logger(logger);
  return *logger;
}

void exit_process(int code) {
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

}  // namespace parlivo::log
