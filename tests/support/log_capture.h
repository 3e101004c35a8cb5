#pragma once
// Records what one logger writes, at every level, while it lives.

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace parlivo::test {

class LogCapture {
 public:
  // Attach before the code under test starts threads that log. "%l|%v" records
  // "level|message" lines.
  explicit LogCapture(spdlog::logger& logger, const std::string& pattern = "%v")
      : logger_(logger), old_level_(logger.level()) {
    sink_->set_pattern(pattern);
    logger_.sinks().push_back(sink_);
    logger_.set_level(spdlog::level::trace);
  }
  ~LogCapture() {
    std::erase(logger_.sinks(), sink_);
    logger_.set_level(old_level_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    auto all = sink_->last_formatted();
    for (auto& line : all)
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return all;
  }

  bool contains(std::string_view text) const {
    const auto all = lines();
    return std::ranges::any_of(all, [&](const std::string& line) { return line.find(text) != std::string::npos; });
  }

  // The lines that start with `prefix` ("info|audio: stop").
  std::vector<std::string> lines_starting(const std::string& prefix) const {
    std::vector<std::string> found;
    for (auto& line : lines())
      if (line.starts_with(prefix)) found.push_back(line);
    return found;
  }

 private:
  spdlog::logger& logger_;
  spdlog::level::level_enum old_level_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096);
};

}  // namespace parlivo::test
