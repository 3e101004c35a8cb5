#pragma once
// A shell without a display. Posted work runs on the thread that calls `run_posted` (the test's
// main thread); timers run when the test advances the fake clock; pool work runs on real
// threads, joined when the fake ends. Every emitted event and every window operation is
// recorded.
//
//   FakeShell shell;
//   shell.add_window("overlay");
//   ... code under test ...
//   shell.run_posted_until([&] { return answered; });
//   EXPECT_EQ(shell.window_calls(), (std::vector<std::string>{"show_inactive overlay"}));

#include "platform/shell.h"
#include "test_support.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace parlivo::test {

struct EmittedEvent {
  std::string name;
  std::string payload;
  std::chrono::steady_clock::time_point at;  // when it was emitted
};

struct FakeWindow {
  bool visible = false;
  bool focused = false;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  std::optional<platform::RgbaImage> icon;
};

class FakeShell final : public platform::Shell {
 public:
  ~FakeShell() override { join_workers(); }

  // Ends the shell as the end of the main loop does: what is posted or pending is dropped, so is
  // what is posted from now on, and the workers are joined. Posted tasks and timers hold handles
  // of the shell: a world that ends without this keeps the shell, and its workers unjoined,
  // until the process exits.
  void end() {
    std::deque<std::function<void()>> posted;
    std::vector<Timer> timers;
    {
      std::scoped_lock lock(mutex_);
      ended_ = true;
      posted.swap(posted_);
      timers.swap(timers_);
    }
    // Dropped before the join: a worker waiting for a posted task's result is told it is gone.
    posted.clear();
    timers.clear();
    join_workers();
  }

  // A task posted after the end is destroyed once the lock is released.
  void post(std::function<void()> task) override {
    std::scoped_lock lock(mutex_);
    if (ended_) return;
    posted_.push_back(std::move(task));
    changed_.notify_all();
  }

  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

  void post_after(std::chrono::milliseconds delay, std::function<void()> task) override {
    std::scoped_lock lock(mutex_);
    if (ended_) return;
    timers_.push_back({now_ + delay, next_timer_++, std::move(task)});
  }

  void spawn_blocking(std::function<void()> task) override {
    std::scoped_lock lock(mutex_);
    workers_.emplace_back(std::move(task));
  }

  std::expected<void, std::string> emit(std::string_view event, std::string payload_json) override {
    std::scoped_lock lock(mutex_);
    events_.push_back({std::string(event), std::move(payload_json), std::chrono::steady_clock::now()});
    changed_.notify_all();
    return {};
  }

  void request_exit(int exit_code) override {
    std::scoped_lock lock(mutex_);
    exit_code_ = exit_code;
  }

  bool window_exists(std::string_view label) override { return windows_.contains(std::string(label)); }

  bool window_visible(std::string_view label) override {
    auto found = windows_.find(std::string(label));
    return found != windows_.end() && found->second.visible;
  }

  std::expected<void, std::string> show_window_inactive(std::string_view label) override {
    return window_call("show_inactive", label, [](FakeWindow& w) { w.visible = true; });
  }
  std::expected<void, std::string> present_window(std::string_view label) override {
    return window_call("present", label, [&](FakeWindow& w) {
      for (auto& [name, other] : windows_) other.focused = false;
      w.visible = w.focused = true;
    });
  }
  std::expected<void, std::string> hide_window(std::string_view label) override {
    return window_call("hide", label, [](FakeWindow& w) { w.visible = w.focused = false; });
  }
  std::expected<void, std::string> center_window(std::string_view label) override {
    return window_call("center", label, [](FakeWindow&) {});
  }
  std::expected<void, std::string> move_window(std::string_view label, int x, int y) override {
    return window_call("move", label, [&](FakeWindow& w) { w.x = x, w.y = y; });
  }
  std::expected<void, std::string> resize_window(std::string_view label, int width, int height) override {
    return window_call("resize", label, [&](FakeWindow& w) { w.width = width, w.height = height; });
  }
  std::expected<void, std::string> set_window_icon(std::string_view label, const platform::RgbaImage& icon) override {
    return window_call("set_icon", label, [&](FakeWindow& w) { w.icon = icon; });
  }

  bool ensure_setup_window(platform::SetupWindow which) override {
    const std::string label(platform::setup_window_label(which));
    record("ensure " + label);
    if (!windows_.contains(label)) {
      if (!can_create_windows_) return false;
      FakeWindow& made = windows_[label];
      made.width = which == platform::SetupWindow::Settings ? 740 : 520;
      made.height = which == platform::SetupWindow::Settings ? 660 : 760;
    }
    return true;
  }

  std::optional<platform::RgbaImage> default_window_icon() override { return default_icon_; }

  std::expected<bool, std::string> window_focused(std::string_view label) override {
    auto found = windows_.find(std::string(label));
    if (found == windows_.end()) return std::unexpected("janela inexistente: " + std::string(label));
    return found->second.focused;
  }

  platform::DisplayLayout display_layout(std::string_view) override { return layout_; }

  // Test controls.

  void add_window(const std::string& label, bool visible = false) { windows_[label].visible = visible; }
  FakeWindow window(const std::string& label) const { return windows_.at(label); }
  // Window operations on this label fail with `error` from now on.
  void fail_window_operations(const std::string& label, std::string error) { failing_[label] = std::move(error); }
  void refuse_window_creation() { can_create_windows_ = false; }
  void set_default_icon(std::optional<platform::RgbaImage> icon) { default_icon_ = std::move(icon); }
  // What `display_layout` answers from now on.
  void set_display_layout(platform::DisplayLayout layout) { layout_ = std::move(layout); }
  void set_focused(const std::string& label, bool focused) { windows_.at(label).focused = focused; }

  // "show_inactive overlay", "move overlay", "ensure settings", ... in call order.
  std::vector<std::string> window_calls() const {
    std::scoped_lock lock(mutex_);
    return calls_;
  }

  std::optional<int> exit_requested() const {
    std::scoped_lock lock(mutex_);
    return exit_code_;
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

  size_t posted_count() const {
    std::scoped_lock lock(mutex_);
    return posted_.size();
  }

  // Drops what was posted so far without running it, as a main loop that ended does.
  void drop_posted() {
    std::deque<std::function<void()>> tasks;
    std::scoped_lock lock(mutex_);
    tasks.swap(posted_);
  }

  // Runs posted work as it arrives until `done` holds; false when the time ran out first.
  bool run_posted_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = test::kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      run_posted();
      if (done()) return true;
      std::unique_lock lock(mutex_);
      if (!changed_.wait_until(lock, deadline, [&] { return !posted_.empty(); })) return false;
    }
  }

  // Moves the fake clock on and runs the timers that are then due, in due order.
  void advance(std::chrono::milliseconds step) {
    std::chrono::milliseconds target;
    {
      std::scoped_lock lock(mutex_);
      target = now_ + step;
    }
    while (true) {
      std::function<void()> task;
      {
        std::scoped_lock lock(mutex_);
        auto due = std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) {
          return a.due != b.due ? a.due < b.due : a.order < b.order;
        });
        if (due == timers_.end() || due->due > target) {
          now_ = target;
          return;
        }
        now_ = due->due;
        task = std::move(due->task);
        timers_.erase(due);
      }
      task();
    }
  }

  size_t pending_timers() const {
    std::scoped_lock lock(mutex_);
    return timers_.size();
  }
  // How long from the fake clock's now until each pending timer is due.
  std::vector<std::chrono::milliseconds> timer_delays() const {
    std::scoped_lock lock(mutex_);
    std::vector<std::chrono::milliseconds> delays;
    for (const Timer& timer : timers_) delays.push_back(timer.due - now_);
    return delays;
  }

  std::vector<EmittedEvent> events() const {
    std::scoped_lock lock(mutex_);
    return events_;
  }

  // The payloads of the events named `name`, in the order they were emitted.
  std::vector<std::string> payloads(std::string_view name) const {
    std::scoped_lock lock(mutex_);
    std::vector<std::string> found;
    for (const auto& event : events_) {
      if (event.name == name) found.push_back(event.payload);
    }
    return found;
  }

  // Waits until at least `count` events named `name` were emitted.
  bool wait_for_events(const std::string& name, size_t count, std::chrono::milliseconds timeout = test::kPatience) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      size_t seen = 0;
      for (const auto& event : events_) seen += event.name == name;
      return seen >= count;
    });
  }

 private:
  struct Timer {
    std::chrono::milliseconds due;
    uint64_t order;
    std::function<void()> task;
  };

  // Until no worker is left: one that ends may have started another.
  void join_workers() {
    while (true) {
      std::vector<std::thread> workers;
      {
        std::scoped_lock lock(mutex_);
        workers.swap(workers_);
      }
      if (workers.empty()) return;
      for (auto& worker : workers) {
        // The last handle may go with a worker's own task.
        if (worker.get_id() == std::this_thread::get_id()) worker.detach();
        else worker.join();
      }
    }
  }

  void record(std::string call) {
    std::scoped_lock lock(mutex_);
    calls_.push_back(std::move(call));
  }

  template <class Change>
  std::expected<void, std::string> window_call(const std::string& operation, std::string_view label, Change change) {
    const std::string name(label);
    record(operation + " " + name);
    if (auto failing = failing_.find(name); failing != failing_.end()) return std::unexpected(failing->second);
    auto found = windows_.find(name);
    if (found == windows_.end()) return std::unexpected("janela inexistente: " + name);
    change(found->second);
    return {};
  }

  std::thread::id main_thread_ = std::this_thread::get_id();
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> posted_;
  std::vector<EmittedEvent> events_;
  std::vector<std::string> calls_;
  std::vector<Timer> timers_;
  uint64_t next_timer_ = 0;
  std::chrono::milliseconds now_{0};
  std::vector<std::thread> workers_;
  bool ended_ = false;
  std::optional<int> exit_code_;
  // Main thread only, like the real windows.
  std::map<std::string, FakeWindow> windows_;
  std::map<std::string, std::string> failing_;
  bool can_create_windows_ = true;
  std::optional<platform::RgbaImage> default_icon_;
  platform::DisplayLayout layout_;
};

}  // namespace parlivo::test
