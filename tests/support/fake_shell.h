#pragma once
// A shell without a display: posted work runs on the thread that calls `run_posted`, and every
// emitted event is recorded.

#include "platform/shell.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace parlivo::test {

struct EmittedEvent {
  std::string name;
  std::string payload;
};

class FakeShell final : public platform::Shell {
 public:
  void post(std::function<void()> task) override {
    std::scoped_lock lock(mutex_);
    posted_.push_back(std::move(task));
    changed_.notify_all();
  }

  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

  std::expected<void, std::string> emit(std::string_view event, std::string payload_json) override {
    std::scoped_lock lock(mutex_);
    events_.push_back({std::string(event), std::move(payload_json)});
    changed_.notify_all();
    return {};
  }

  // Runs what was posted so far, as the main loop would.
  void run_posted() {
    std::deque<std::function<void()>> tasks;
    {
      std::scoped_lock lock(mutex_);
      tasks.swap(posted_);
    }
    for (auto& task : tasks) task();
  }

  std::vector<EmittedEvent> events() const {
    std::scoped_lock lock(mutex_);
    return events_;
  }

  // Waits until at least `count` events named `name` were emitted.
  bool wait_for_events(const std::string& name, size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      size_t seen = 0;
      for (const auto& event : events_) seen += event.name == name;
      return seen >= count;
    });
  }

 private:
  std::thread::id main_thread_ = std::this_thread::get_id();
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> posted_;
  std::vector<EmittedEvent> events_;
};

}  // namespace parlivo::test
