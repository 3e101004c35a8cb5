// The order of deliveries and the dictation key: each result goes out in the order of its stop,
// one at a time, and a paste's keystrokes wait while the key is down. The key is driven through
// the listener's own logic and the callbacks the supervision gives it, on the fake shell.
#include "base/log.h"
#include "core/dictation.h"
#include "core/hotkey_supervision.h"
#include "core/transcription.h"
#include "dictation_world.h"
#include "hotkey/hotkey_listener.h"
#include "log_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace parlivo {
namespace {

using platform::InputKind;
using platform::KeyIdentity;
using test::World;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr size_t FIRST_LENGTH = 8000;

// A world whose n-th recording (from 0) is FIRST_LENGTH + n samples long and says "ditado n",
// with a listener on F8 in `mode`.
struct KeyWorld {
  explicit KeyWorld(const std::string& mode, int dictations) : world(config(mode)) {
    world.worker.set_samples(std::vector<float>(FIRST_LENGTH, 0.2f));
    world.worker.grow_each_stop();
    {
      std::scoped_lock lock(world.desk->mutex);
      for (int n = 0; n < dictations; ++n) world.desk->final_by_size[length(n)] = "ditado " + std::to_string(n);
    }
    spawn_hotkey_listener(world.shell, world.state);
    EXPECT_TRUE(test::wait_until([&] { return world.state->key_registered->load(); }));
    listener.hotkey = world.state->hotkey_binding;
    listener.hotkey_observe = world.state->hotkey_observe;
    listener.callbacks = world.desk->read(&test::Desk::listeners).front();
    hotkey::on_key_event(listener, {InputKind::Move});  // the listener's first event takes the key
  }

  static AppConfig config(const std::string& mode) {
    AppConfig made = test::ready_config();
    made.shortcut = "F8";
    made.mode = mode;
    return made;
  }
  static size_t length(int n) { return FIRST_LENGTH + static_cast<size_t>(n); }

  // A key event, then what it posted to the main thread.
  void key(bool down) {
    hotkey::on_key_event(listener, {down ? InputKind::KeyDown : InputKind::KeyUp, KeyIdentity::F8});
    world.shell->run_posted();
  }
  // Until the pastes have written these texts and wait before their keystrokes, which post nothing.
  bool paste_waits(const std::vector<std::string>& texts) {
    return test::wait_until([&] {
      world.shell->run_posted();
      return world.desk->read(&test::Desk::clipboard) == texts;
    });
  }
  void gate(int n) {
    std::scoped_lock lock(world.desk->mutex);
    world.desk->final_gates[length(n)] = std::make_shared<test::Gate>();
  }
  void open(int n) { world.desk->read(&test::Desk::final_gates).at(length(n))->open(); }
  std::vector<std::string> successes() const {
    std::vector<std::string> found;
    for (const std::string& text : world.capsule_texts())
      if (text.starts_with("success: ")) found.push_back(text.substr(9));
    return found;
  }
  std::vector<std::string> pasted(int count) const {
    std::vector<std::string> texts;
    for (int n = 0; n < count; ++n) texts.push_back("paste ditado " + std::to_string(n));
    return texts;
  }

  World world;
  hotkey::KeyListenerState listener;
};

struct HeldCase {
  const char* mode;
  // Key steps ("press", "release") up to the moment dictation 1 records with the key down.
  std::vector<std::string> until_held;
  // After the release: steps that stop dictation 1.
  std::vector<std::string> stop_second;
};

void PrintTo(const HeldCase& c, std::ostream* out) { *out << c.mode; }

class HeldKey : public testing::TestWithParam<HeldCase> {};

// Dictation 0 is stopped; dictation 1's key is down when 0's text is ready. The paste waits for
// that release (its keystrokes would reach no application), then goes before 1's.
TEST_P(HeldKey, ResultReadyDuringARecordingWaitsForTheRelease) {
  const HeldCase& c = GetParam();
  KeyWorld road(c.mode, 2);
  road.gate(1);  // so that 1's paste cannot come while 0's is looked at
  test::LogCapture log(log::core(), "%l|%v");
  auto run = [&](const std::vector<std::string>& steps) {
    for (const std::string& step : steps) road.key(step == "press");
  };
  run(c.until_held);
  ASSERT_TRUE(road.world.state->recording->load());
  ASSERT_EQ(road.world.worker.stops(), 1);

  ASSERT_TRUE(road.paste_waits({"ditado 0"}));
  EXPECT_THAT(road.world.desk->read(&test::Desk::deliveries), IsEmpty());
  EXPECT_THAT(road.successes(), IsEmpty());
  EXPECT_TRUE(test::wait_until([&] { return log.contains("info|colagem aguardando a tecla de ditado ser solta"); }));
  // However long it is held: the key records, so its key-up is still to come.
  road.world.shell->advance(KEY_UP_MISSED_AFTER * 4);
  road.world.shell->run_posted();
  EXPECT_TRUE(road.world.state->dictation_key_down->load());
  EXPECT_THAT(road.world.desk->read(&test::Desk::deliveries), IsEmpty());

  road.key(false);
  ASSERT_TRUE(road.world.shell->run_posted_until([&] { return road.successes().size() == 1; }));
  EXPECT_THAT(road.world.desk->read(&test::Desk::deliveries), ElementsAre("paste ditado 0"));
  run(c.stop_second);
  road.open(1);
  ASSERT_TRUE(road.world.shell->run_posted_until([&] { return road.successes().size() == 2; }));
  EXPECT_EQ(road.world.desk->read(&test::Desk::deliveries), road.pasted(2));
  EXPECT_THAT(road.successes(), ElementsAre("ditado 0", "ditado 1"));
  EXPECT_EQ(road.world.capsule_states().back()["delivery"], "pasted");
}

INSTANTIATE_TEST_SUITE_P(Delivery, HeldKey,
                         testing::Values(HeldCase{"push-to-talk", {"press", "release", "press"}, {}},
                                         HeldCase{"toggle",
                                                  {"press", "release", "press", "release", "press"},
                                                  {"press", "release"}}),
                         [](const testing::TestParamInfo<HeldCase>& param) {
                           return std::string(param.param.mode) == "toggle" ? "Toggle" : "PushToTalk";
                         });

class Storm : public testing::TestWithParam<const char*> {};

// Many quick presses while the first dictation's final pass is slow: every result comes out,
// in the order of the stops, however the passes finish.
TEST_P(Storm, ResultsGoOutInTheOrderOfTheirStops) {
  constexpr int DICTATIONS = 12;
  const bool toggle = std::string(GetParam()) == "toggle";
  KeyWorld road(GetParam(), DICTATIONS);
  auto dictate = [&] {
    for (int taps = toggle ? 2 : 1; taps > 0; --taps) {
      road.key(true);
      road.key(false);
    }
  };
  road.gate(0);
  for (int n = 0; n < DICTATIONS / 2; ++n) dictate();
  ASSERT_EQ(road.world.worker.stops(), DICTATIONS / 2);
  // Every later pass is done and waits behind the first.
  ASSERT_TRUE(road.world.shell->run_posted_until(
      [&] { return road.world.state->deliveries.ready.size() == static_cast<size_t>(DICTATIONS / 2 - 1); }));
  EXPECT_THAT(road.world.desk->read(&test::Desk::deliveries), IsEmpty());

  // The rest of the storm while the line empties: pastes now meet held road.
  road.open(0);
  for (int n = DICTATIONS / 2; n < DICTATIONS; ++n) dictate();
  ASSERT_EQ(road.world.worker.stops(), DICTATIONS);
  ASSERT_TRUE(road.world.shell->run_posted_until([&] { return road.successes().size() == static_cast<size_t>(DICTATIONS); }));
  EXPECT_EQ(road.world.desk->read(&test::Desk::deliveries), road.pasted(DICTATIONS));
  std::vector<std::string> texts;
  for (const std::string& paste : road.pasted(DICTATIONS)) texts.push_back(paste.substr(6));
  EXPECT_EQ(road.successes(), texts);
}

INSTANTIATE_TEST_SUITE_P(Delivery, Storm, testing::Values("push-to-talk", "toggle"),
                         [](const testing::TestParamInfo<const char*>& param) {
                           return std::string(param.param) == "toggle" ? "Toggle" : "PushToTalk";
                         });

// Outcomes without a paste keep their place in the line too: an error of the first stop comes
// before the text of the second, and a copy does not wait for the key.
TEST(Delivery, NoticesKeepTheOrderAndACopyDoesNotWaitForTheKey) {
  AppConfig config = KeyWorld::config("push-to-talk");
  config.auto_paste = false;
  World world(config);
  world.worker.set_samples(std::vector<float>(FIRST_LENGTH, 0.2f));
  world.worker.grow_each_stop();
  auto gate = std::make_shared<test::Gate>();
  {
    std::scoped_lock lock(world.desk->mutex);
    world.desk->final_by_size[FIRST_LENGTH] = std::unexpected(std::string("Modelo de voz não encontrado."));
    world.desk->final_gates[FIRST_LENGTH] = gate;
    world.desk->final_by_size[FIRST_LENGTH + 1] = "segundo";
  }
  for (int n = 0; n < 2; ++n) {
    start_dictation(world.shell, world.state);
    stop_dictation(world.shell, world.state);
  }
  set_dictation_key_down(*world.state, true);
  ASSERT_TRUE(world.shell->run_posted_until([&] { return world.state->deliveries.ready.size() == 1; }));
  gate->open();
  ASSERT_TRUE(world.shell->run_posted_until([&] { return world.capsule_texts().back() == "success: segundo"; }));
  const auto texts = world.capsule_texts();
  EXPECT_EQ(texts[texts.size() - 2], "idle: Modelo de voz não encontrado.");
  EXPECT_THAT(world.desk->read(&test::Desk::deliveries), ElementsAre("copy segundo"));
}

// A listener that ends while it saw the key down leaves no paste waiting for good.
TEST(Delivery, AnEndedListenerReleasesTheKey) {
  KeyWorld road("push-to-talk", 1);
  road.key(true);
  road.key(false);
  const hotkey::HotkeyCallbacks callbacks = road.listener.callbacks;
  road.key(true);  // a new dictation starts and holds the key
  ASSERT_TRUE(road.paste_waits({"ditado 0"}));
  callbacks.on_listener_state(false);
  ASSERT_TRUE(road.world.shell->run_posted_until([&] { return road.successes().size() == 1; }));
  EXPECT_THAT(road.world.desk->read(&test::Desk::deliveries), ElementsAre("paste ditado 0"));
}

// A toggle press stops dictation 0 and its key-up never reaches the listener: the key stays
// down with no recording on. The paste waits a whole KEY_UP_MISSED_AFTER, then goes out.
struct MissedKeyUp {
  MissedKeyUp() : road("toggle", 2), log(log::core(), "%l|%v") {
    road.key(true);
    road.key(false);
    road.key(true);  // its key-up never comes
    EXPECT_FALSE(road.world.state->recording->load());
    EXPECT_TRUE(road.paste_waits({"ditado 0"}));
    // The wait logs once it looks at the key.
    EXPECT_TRUE(test::wait_until([&] { return log.contains("info|colagem aguardando a tecla de ditado ser solta"); }));
  }
  bool waits() {
    road.world.shell->run_posted();
    return road.world.state->dictation_key_down->load() && road.world.desk->read(&test::Desk::deliveries).empty();
  }

  KeyWorld road;
  test::LogCapture log;
};

TEST(Delivery, AKeyUpThatNeverComesReleasesThePasteAfterTheCeiling) {
  MissedKeyUp missed;
  missed.road.world.shell->advance(KEY_UP_MISSED_AFTER - std::chrono::milliseconds(1));
  EXPECT_TRUE(missed.waits());
  missed.road.world.shell->advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(missed.road.world.shell->run_posted_until([&] { return missed.road.successes().size() == 1; }));
  EXPECT_THAT(missed.road.world.desk->read(&test::Desk::deliveries), ElementsAre("paste ditado 0"));
  EXPECT_TRUE(missed.log.contains("warning|tecla de ditado presa há 3s sem gravação: contada como solta para a colagem"));
}

// A dictation started and stopped while the key looked stuck (from the tray) begins the count
// again; its own text then goes out after the earlier one.
TEST(Delivery, ARecordingDuringTheWaitStartsTheCountAgain) {
  MissedKeyUp missed;
  World& world = missed.road.world;
  world.shell->advance(KEY_UP_MISSED_AFTER / 2);
  start_dictation(world.shell, world.state);
  ASSERT_TRUE(world.state->recording->load());
  world.shell->advance(KEY_UP_MISSED_AFTER);  // a look sees the recording
  EXPECT_TRUE(missed.waits());
  stop_dictation(world.shell, world.state);
  world.shell->advance(KEY_UP_MISSED_AFTER);  // the next look counts from there
  EXPECT_TRUE(missed.waits());
  world.shell->advance(KEY_UP_MISSED_AFTER);
  ASSERT_TRUE(world.shell->run_posted_until([&] { return missed.road.successes().size() == 2; }));
  EXPECT_EQ(world.desk->read(&test::Desk::deliveries), missed.road.pasted(2));
}

}  // namespace
}  // namespace parlivo
