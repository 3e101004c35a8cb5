// The dictation-key listener on a real X server, driven by xdotool.
#include "core/config.h"
#include "desktop_fixture.h"
#include "hotkey/hotkey_listener.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace parlivo::hotkey {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;

class Calls {
 public:
  void add(std::string call) {
    std::scoped_lock lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::vector<std::string> get() const {
    std::scoped_lock lock(mutex_);
    return calls_;
  }
  bool wait_for(size_t count) const {
    return test::wait_until([&] { return get().size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// A listener thread on the current display, stopped and joined at the end.
// A relative move is a device motion; an absolute xdotool move is a warp, which is no input.
void nudge_pointer(bool back = false) {
  test::xdotool({"mousemove_relative", "--", back ? "-1" : "1", back ? "-1" : "1"});
}

class Listener {
 public:
  explicit Listener(const std::string& key = "AltGr", const std::string& mode = "push-to-talk") {
    apply_hotkey_binding(*binding, key, mode);
    HotkeyCallbacks callbacks{[this] { calls.add("start"); }, [this] { calls.add("stop"); },
                              [this] { calls.add("probe"); },
                              [this](bool on) { calls.add(on ? "started" : "ended"); }, {}};
    thread_ = std::jthread([this, callbacks](std::stop_token stop) {
      run_hotkey_listener(binding, observe, callbacks, [this, stop](const platform::InputCallback& deliver) {
        return platform::listen_x11_input([&](const platform::InputEvent& event) {
          ++events_seen_;
          deliver(event);
        }, stop);
      });
    });
  }

  // Moves the pointer until the listener sees it: from then on no event is missed.
  void wait_until_listening() {
    bool back = false;
    const bool seen = test::wait_until([&] {
      nudge_pointer(back = !back);
      return events_seen_ > 0;
    });
    ASSERT_TRUE(seen) << "the listener saw no pointer motion";
  }

  // The calls once every input sent before has been handled, late or doubled reports included:
  // a key that nothing is bound to, sent after it, comes through the same event queue, and the
  // listener handles one event after the other.
  std::vector<std::string> settled() {
    const int before = events_seen_;
    test::xdotool({"key", "F11"});
    EXPECT_TRUE(test::wait_until([&] { return events_seen_ >= before + 2; })) << "the listener did not see F11";
    return calls.get();
  }

  void stop() { thread_ = {}; }

  std::shared_ptr<HotkeyBinding> binding = std::make_shared<HotkeyBinding>();
  SharedFlag observe = std::make_shared<std::atomic<bool>>(false);
  Calls calls;

 private:
  std::atomic<int> events_seen_{0};
  std::jthread thread_;
};

class DesktopListener : public testing::Test {
 protected:
  test::VirtualDisplay display;
};

TEST_F(DesktopListener, HeldKeyWithAutoRepeatStartsOnceAndStopsOnce) {
  Listener listener("AltGr", "push-to-talk");
  listener.wait_until_listening();
  // Long enough for the server's auto-repeat (660 ms delay), which must start nothing more.
  test::xdotool({"keydown", "Alt_R", "sleep", "1.5", "keyup", "Alt_R"});
  ASSERT_TRUE(listener.calls.wait_for(3));
  EXPECT_THAT(listener.settled(), ElementsAre("started", "start", "stop"));
}

TEST_F(DesktopListener, ToggleKeyStartsThenStops) {
  Listener listener("F8", "toggle");
  listener.wait_until_listening();
  test::xdotool({"key", "F8"});
  ASSERT_TRUE(listener.calls.wait_for(2));
  EXPECT_THAT(listener.settled(), ElementsAre("started", "start"));
  test::xdotool({"key", "F8"});
  ASSERT_TRUE(listener.calls.wait_for(3));
  EXPECT_THAT(listener.settled(), ElementsAre("started", "start", "stop"));
}

// The release of the first press never comes (a keyboard gone while the key was down): the next
// press is the user's, not the key's auto-repeat, and does what a press does.
TEST_F(DesktopListener, APressAfterALostReleaseCountsInEveryMode) {
  struct Case {
    std::string mode;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {{"toggle", {"started", "start", "stop"}},
                                   {"push-to-talk", {"started", "start", "stop", "start", "stop"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Listener listener("F8", c.mode);
    listener.wait_until_listening();
    test::xdotool({"keydown", "F8", "keydown", "F8", "keyup", "F8"});
    ASSERT_TRUE(listener.calls.wait_for(c.calls.size()));
    EXPECT_EQ(listener.settled(), c.calls);
  }
}

TEST_F(DesktopListener, ObserveModeProbesAndLeavesTheRunningDictation) {
  Listener listener("F8", "toggle");
  listener.wait_until_listening();
  test::xdotool({"key", "F8"});
  ASSERT_TRUE(listener.calls.wait_for(2));
  *listener.observe = true;
  test::xdotool({"key", "F8", "key", "F8"});
  ASSERT_TRUE(listener.calls.wait_for(4));
  EXPECT_THAT(listener.settled(), ElementsAre("started", "start", "probe", "probe"));
  *listener.observe = false;
  test::xdotool({"key", "F8"});
  ASSERT_TRUE(listener.calls.wait_for(5));
  EXPECT_THAT(listener.settled(), ElementsAre("started", "start", "probe", "probe", "stop"));
}

TEST_F(DesktopListener, KeyChangeStopsTheDictationAtTheNextMouseMove) {
  Listener listener("AltGr", "push-to-talk");
  listener.wait_until_listening();
  test::xdotool({"keydown", "Alt_R"});
  ASSERT_TRUE(listener.calls.wait_for(2));
  apply_hotkey_binding(*listener.binding, "F8", "push-to-talk");
  EXPECT_THAT(listener.calls.get(), ElementsAre("started", "start"));  // any input would stop it
  nudge_pointer();
  ASSERT_TRUE(listener.calls.wait_for(3));
  // The old key's release matches nothing any more.
  test::xdotool({"keyup", "Alt_R"});
  EXPECT_THAT(listener.settled(), ElementsAre("started", "start", "stop"));
}

TEST_F(DesktopListener, MetaRightTakesTheLeftLogoKeyToo) {
  Listener listener("MetaRight", "push-to-talk");
  listener.wait_until_listening();
  test::xdotool({"key", "Super_L", "key", "Super_R"});
  ASSERT_TRUE(listener.calls.wait_for(5));
  EXPECT_THAT(listener.settled(), ElementsAre("started", "start", "stop", "start", "stop"));
}

TEST_F(DesktopListener, StopEndsTheListener) {
  Listener listener;
  listener.wait_until_listening();
  listener.stop();
  EXPECT_THAT(listener.calls.get(), ElementsAre("started", "ended"));
}

TEST_F(DesktopListener, LostServerEndsTheListenerNotTheProcess) {
  Listener listener;
  listener.wait_until_listening();
  display.stop();
  ASSERT_TRUE(listener.calls.wait_for(2));
  EXPECT_THAT(listener.calls.get(), ElementsAre("started", "ended"));
  // The freed number may go at once to another test's server, so the fresh listen is pointed
  // past the last number Xvfb hands out by itself.
  test::ScopedEnv gone("DISPLAY", ":65535");
  auto listened = platform::listen_x11_input([](const platform::InputEvent&) {});
  ASSERT_FALSE(listened);
  EXPECT_EQ(listened.error(), "não foi possível abrir a tela X (DISPLAY=:65535)");
}

// The key is observed, never taken: the focused application still receives the dictation
// keys while the listener acts on them.
TEST_F(DesktopListener, KeysStillReachTheFocusedApplication) {
  test::PasteTarget target;
  Listener listener("AltGr", "push-to-talk");
  listener.wait_until_listening();
  test::xdotool({"key", "Alt_R"});
  ASSERT_TRUE(listener.calls.wait_for(3));
  apply_hotkey_binding(*listener.binding, "F8", "toggle");
  test::xdotool({"key", "F8"});
  ASSERT_TRUE(listener.calls.wait_for(4));
  EXPECT_THAT(listener.settled(), ElementsAre("started", "start", "stop", "start"));
  EXPECT_TRUE(test::wait_until([&] { return target.has_line("key:Alt_R") && target.has_line("key:F8"); }));
}

TEST(BadDesktop, WithoutDisplayTheListenerEndsWithAnError) {
  test::ScopedEnv no_display("DISPLAY", std::nullopt);
  auto listened = platform::listen_x11_input([](const platform::InputEvent&) {});
  ASSERT_FALSE(listened);
  EXPECT_EQ(listened.error(), "não foi possível abrir a tela X (DISPLAY=)");
  Listener listener;
  ASSERT_TRUE(listener.calls.wait_for(2));
  EXPECT_THAT(listener.calls.get(), ElementsAre("started", "ended"));
}

}  // namespace
}  // namespace parlivo::hotkey
