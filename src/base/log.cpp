#include "base/log.h"

#include <spdlog/cfg/env.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unistd.h>

namespace parlivo::log {
namespace {

// The targets' loggers, their sink and their lock live as long as the process, never torn down
// with its statics: a thread nobody joins (a stream's capture thread, the audio worker) may still
// log while a program that returns from main destroys them, spdlog's own registry included.
struct Targets {
  std::mutex mutex;
  spdlog::sink_ptr sink;  // guarded by mutex
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;  // guarded by mutex
};

Targets& targets() {
  static Targets* const kept = new Targets;
  return *kept;
}

spdlog::color_mode style_from_environment() {
  const char* style = std::getenv("SPDLOG_STYLE");
  const std::string_view value = style ? style : "auto";
  if (value == "always") return spdlog::color_mode::always;
  if (value == "never") return spdlog::color_mode::never;
  return spdlog::color_mode::automatic;
}

spdlog::sink_ptr sink_locked(Targets& kept) {
  if (!kept.sink) kept.sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(style_from_environment());
  return kept.sink;
}

}  // namespace

void init_console(spdlog::level::level_enum default_level) {
  Targets& kept = targets();
  std::scoped_lock lock(kept.mutex);
  sink_locked(kept);
  const char* filter = std::getenv("SPDLOG_LEVEL");
  if (filter && *filter) {
    spdlog::cfg::load_env_levels();
  } else {
    spdlog::set_level(default_level);
  }
  spdlog::flush_on(spdlog::level::trace);
}

spdlog::logger& target(std::string_view name) {
  Targets& kept = targets();
  std::scoped_lock lock(kept.mutex);
  if (auto existing = kept.loggers.find(name); existing != kept.loggers.end()) return *existing->second;
  auto logger = std::make_shared<spdlog::logger>(std::string(name), sink_locked(kept));
  // Registered, so the filter of init_console and exit_process's flush reach it.
  spdlog::initialize_logger(logger);
  kept.loggers.emplace(std::string(name), logger);
  return *logger;
}

void exit_process(int code) {
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

}  // namespace parlivo::log
