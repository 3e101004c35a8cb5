#pragma once
// Records what one logger writes while it lives, as "level|message" lines.

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace parlivo::test {

class LogCapture {
 public:
  // Attach before the code under test starts threads that log.
  explicit LogCapture(spdlog::logger& logger) : logger_(logger), old_level_(logger.level()) {
    sink_->set_pattern("%l|%v");
    logger_.sinks().push_back(sink_);
    logger_.set_level(spdlog::level::trace);
  }
  ~LogCapture() {
    std::erase(logger_.sinks(), sink_);
    logger_.set_level(old_level_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const { return sink_->last_formatted(); }

  // The lines that start with `prefix` ("info|audio: stop").
  std::vector<std::string> lines_starting(const std::string& prefix) const {
    std::vector<std::string> found;
    for (auto& line : lines()) {
      std::string text = line;
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      if (text.starts_with(prefix)) found.push_back(text);
    }
    return found;
  }

 private:
  spdlog::logger& logger_;
  spdlog::level::level_enum old_level_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096);
};

}  // namespace parlivo::test
