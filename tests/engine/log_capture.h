/*
 * Hooks an in-memory sink into a logger for the lifetime of one object, so that a test can read
 * back what was logged. Construction adds the sink and changes the level; destruction undoes both,
 * so the logger must outlive the object.
 */
#pragma once
// Collects the lines one logger writes while a test runs.

#include "log.h"

#include <spdlog/sinks/ringbuffer_sink.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace parlivo::test {

class LogCapture {
 public:
  // The ring holds 4096 lines; past that the oldest are lost and count() comes out low.
  explicit LogCapture(spdlog::logger& logger, spdlog::level::level_enum level = spdlog::level::trace)
      : logger_(logger), old_level_(logger.level()), sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096)) {
    sink_->set_pattern("%l %v");
    logger_.sinks().push_back(sink_);
    logger_.set_level(level);
  }
  ~LogCapture() {
    // Erased by pointer, so the logger's other sinks stay.
    std::erase(logger_.sinks(), sink_);
    logger_.set_level(old_level_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every line as "<level> <message>", e.g. "info OpenBLAS gravado em ...".
  std::vector<std::string> lines() const { return sink_->last_formatted(); }
  size_t count(std::string_view line) const {
    auto all = lines();
    return static_cast<size_t>(std::ranges::count_if(all, [&](const std::string& l) { return l.find(line) != std::string::npos; }));
  }

 private:
  spdlog::logger& logger_;
  spdlog::level::level_enum old_level_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace parlivo::test
