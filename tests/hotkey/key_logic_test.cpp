// The dictation key's decisions, event by event, without a display.
#include "hotkey/hotkey_listener.h"

#include <X11/keysym.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace parlivo::hotkey {
namespace {

using platform::InputEvent;
using platform::InputKind;
using platform::KeyIdentity;

// Feeds hand-made input events straight into on_key_event and compares the recorded callbacks with
// an expected list, so the dictation key's start, stop and probe decisions are checked without a
// second thread. A table of text sequences drives one parameterised test, where each step either
// sends events or changes the shared binding or observe flag between events. Separate tests cover
// the key's down and up reports, the keysym mapping, and the order of calls around a source that
// ends with an error.
const std::map<std::string, KeyIdentity> KEYS = {
    {"AltGr", KeyIdentity::AltGr},         {"ControlRight", KeyIdentity::ControlRight},
    {"F8", KeyIdentity::F8},               {"MetaLeft", KeyIdentity::MetaLeft},
    {"MetaRight", KeyIdentity::MetaRight}, {"Other", KeyIdentity::Other},
};

struct Sequence {
  // Becomes the generated test's name, so it must be unique in the table and hold only letters,
  // digits or underscores.
  const char* name;
  const char* key;  // the binding's text, set as it is (not normalised)
  bool push_to_talk;
  // Steps: "press K", "release K", "move", "button", "wheel", "key=TEXT", "mode=toggle",
  // "mode=push-to-talk", "observe=on", "observe=off".
  std::vector<std::string> steps;
  std::vector<std::string> calls;
};

class KeyLogic : public testing::TestWithParam<Sequence> {};

TEST_P(KeyLogic, CallsFollowTheEvents) {
  const Sequence& sequence = GetParam();
  std::vector<std::string> calls;
  KeyListenerState state;
  state.hotkey = std::make_shared<HotkeyBinding>();
  state.hotkey->key.store(hotkey::dictation_key(sequence.key));
  state.hotkey->push_to_talk = sequence.push_to_talk;
  state.hotkey_observe = std::make_shared<std::atomic<bool>>(false);
  state.callbacks.on_start = [&] { calls.push_back("start"); };
  state.callbacks.on_stop = [&] { calls.push_back("stop"); };
  state.callbacks.on_probe = [&] { calls.push_back("probe"); };

  for (const std::string& step : sequence.steps) {
    std::istringstream words(step);
    std::string verb, key;
    words >> verb >> key;
    if (verb == "press" || verb == "release") {
      // at() throws on a name missing from KEYS, so a misspelt key fails the test instead of
      // passing as some default identity.
      on_key_event(state, {verb == "press" ? InputKind::KeyDown : InputKind::KeyUp, KEYS.at(key)});
    } else if (verb == "move") {
      on_key_event(state, {InputKind::Move});
    } else if (verb == "button") {
      on_key_event(state, {InputKind::ButtonDown});
      on_key_event(state, {InputKind::ButtonUp});
    } else if (verb == "wheel") {
      on_key_event(state, {InputKind::Wheel});
    } else if (verb.starts_with("key=")) {
      // Drops the four characters of "key=", so "key=F8" stores F8. No event is sent here: the
      // sequences need a later step, such as "move", before the listener reacts to the change.
      state.hotkey->key.store(hotkey::dictation_key(verb.substr(4)));
    } else if (verb.starts_with("mode=")) {
      // Any mode text except "toggle" counts as push-to-talk, a misspelt one included.
      state.hotkey->push_to_talk = verb != "mode=toggle";
    } else if (verb.starts_with("observe=")) {
      *state.hotkey_observe = verb == "observe=on";
    } else {
      // FAIL returns from the test, so the calls are not compared after an unknown step.
      FAIL() << "unknown step " << step;
    }
  }
  EXPECT_EQ(calls, sequence.calls);
}

// The less obvious rows turn on a held key and a running dictation being separate state.
// ObserveLeavesHeldKey: the first press starts, the release under observe does nothing, so the
// next press counts as auto-repeat and only its release stops. ModeChangeKeepsState: the press
// starts under push-to-talk, the release does nothing under toggle, and the second press stops.
// ToggleThenPushToTalkReleaseStopsAgain: the second press has already stopped, yet releasing that
// held key under push-to-talk gives another stop. KeyChangeClearsHeld: F8 starts again without a
// release, because the change to AltGr cleared the hold.
INSTANTIATE_TEST_SUITE_P(
    Sequences, KeyLogic,
    testing::Values(
        Sequence{"FirstEventIsAMouseMove", "AltGr", true, {"move", "press AltGr", "release AltGr"}, {"start", "stop"}},
        Sequence{"HoldWithAutoRepeat", "AltGr", true,
                 {"press AltGr", "press AltGr", "press AltGr", "release AltGr"}, {"start", "stop"}},
        Sequence{"ReleaseWithoutPress", "AltGr", true, {"release AltGr"}, {}},
        Sequence{"MouseDuringPushToTalk", "AltGr", true,
                 {"press AltGr", "button", "wheel", "move", "release AltGr"}, {"start", "stop"}},
        Sequence{"OtherKeysIgnored", "AltGr", true, {"press Other", "release Other", "press F8"}, {}},
        Sequence{"Toggle", "F8", false,
                 {"press F8", "release F8", "press F8", "release F8"}, {"start", "stop"}},
        Sequence{"ToggleAutoRepeat", "F8", false, {"press F8", "press F8", "release F8", "press F8"}, {"start", "stop"}},
        Sequence{"ObserveProbesEveryPress", "AltGr", true,
                 {"observe=on", "press AltGr", "press AltGr", "release AltGr"}, {"probe", "probe"}},
        Sequence{"ObserveLeavesToggleDictation", "F8", false,
                 {"press F8", "release F8", "observe=on", "press F8", "release F8", "observe=off", "press F8"},
                 {"start", "probe", "stop"}},
        Sequence{"ObserveLeavesHeldKey", "AltGr", true,
                 {"press AltGr", "observe=on", "release AltGr", "observe=off", "press AltGr", "release AltGr"},
                 {"start", "stop"}},
        Sequence{"KeyChangeStopsAtNextMove", "AltGr", true,
                 {"press AltGr", "key=F8", "move", "release AltGr"}, {"start", "stop"}},
        Sequence{"KeyChangeWithoutDictation", "AltGr", true, {"move", "key=F8", "move", "press AltGr"}, {}},
        Sequence{"KeyChangeClearsHeld", "F8", false,
                 {"press F8", "key=AltGr", "move", "key=F8", "move", "press F8"}, {"start", "stop", "start"}},
        Sequence{"ToggleThenPushToTalkReleaseStopsAgain", "F8", false,
                 {"press F8", "release F8", "press F8", "mode=push-to-talk", "release F8"}, {"start", "stop", "stop"}},
        Sequence{"ModeChangeKeepsState", "AltGr", true,
                 {"press AltGr", "mode=toggle", "release AltGr", "press AltGr"}, {"start", "stop"}},
        Sequence{"LowerCaseTextIsAltGr", "f8", true, {"press F8", "press AltGr", "release AltGr"}, {"start", "stop"}},
        Sequence{"EmptyTextIsAltGr", "", true, {"press AltGr", "release AltGr"}, {"start", "stop"}},
        Sequence{"MetaRightTakesEitherLogoKey", "MetaRight", true,
                 {"press MetaLeft", "release MetaLeft", "press MetaRight", "release MetaRight", "press AltGr"},
                 {"start", "stop", "start", "stop"}},
        Sequence{"ControlRight", "ControlRight", false,
                 {"press AltGr", "press ControlRight", "release ControlRight", "press ControlRight"}, {"start", "stop"}}),
    [](const testing::TestParamInfo<Sequence>& param) { return std::string(param.param.name); });

// The key's physical state, reported in every mode so that a paste can wait for its release.
TEST(KeyLogic, ReportsTheKeyGoingDownAndUp) {
  std::vector<std::string> reports;
  KeyListenerState state;
  state.hotkey = std::make_shared<HotkeyBinding>();
  state.hotkey->key.store(platform::KeyIdentity::F8);
  state.hotkey_observe = std::make_shared<std::atomic<bool>>(false);
  // The other callbacks do nothing, so that reports holds only what on_key_down says.
  state.callbacks.on_start = [] {};
  state.callbacks.on_stop = [] {};
  state.callbacks.on_probe = [] {};
  state.callbacks.on_key_down = [&](bool down) { reports.push_back(down ? "down" : "up"); };
  auto key = [&](InputKind kind, KeyIdentity identity = KeyIdentity::F8) { on_key_event(state, {kind, identity}); };

  key(InputKind::KeyDown);
  key(InputKind::KeyDown);  // auto-repeat
  key(InputKind::KeyDown, KeyIdentity::AltGr);
  key(InputKind::KeyUp);
  state.hotkey->push_to_talk = false;
  key(InputKind::KeyDown);
  key(InputKind::KeyUp);
  *state.hotkey_observe = true;
  key(InputKind::KeyDown);
  key(InputKind::KeyUp);
  // F8 stays down here, so that the key change below has a held key to lift.
  key(InputKind::KeyDown);
  state.hotkey->key.store(platform::KeyIdentity::AltGr);  // a new key lifts the old one at the next event
  key(InputKind::Move);
  // Four down and up pairs: the default mode, toggle, observe, then the press ended by the key
  // change. The auto-repeat and the unbound AltGr add nothing.
  EXPECT_THAT(reports, testing::ElementsAre("down", "up", "down", "up", "down", "up", "down", "up"));
}

TEST(KeyIdentity, FromKeysyms) {
  // The left Alt and Control map to Other, so they can't act as their right-hand twins. The two
  // logo keys stay distinct here; accepting either for MetaRight happens when an event is matched
  // to the binding.
  const std::vector<std::pair<std::uint64_t, KeyIdentity>> table = {
      {XK_ISO_Level3_Shift, KeyIdentity::AltGr}, {XK_Alt_R, KeyIdentity::AltGr},
      {XK_Control_R, KeyIdentity::ControlRight}, {XK_F8, KeyIdentity::F8},
      {XK_Super_L, KeyIdentity::MetaLeft},       {XK_Super_R, KeyIdentity::MetaRight},
      {XK_Alt_L, KeyIdentity::Other},            {XK_Control_L, KeyIdentity::Other},
      {XK_F7, KeyIdentity::Other},               {XK_v, KeyIdentity::Other},
  };
  for (auto [keysym, identity] : table) EXPECT_EQ(platform::key_identity_from_keysym(keysym), identity) << keysym;
}

TEST(KeyListener, ReportsStartedThenEndedAroundTheSource) {
  std::vector<std::string> calls;
  // Filled by position: start, stop, probe, the started or ended report, and a last callback left
  // empty.
  HotkeyCallbacks callbacks{[&] { calls.push_back("start"); }, [&] { calls.push_back("stop"); },
                            [&] { calls.push_back("probe"); },
                            [&](bool on) { calls.push_back(on ? "started" : "ended"); }, {}};
  // Nothing is set on the binding, so the expected start and stop rely on its defaults answering
  // AltGr as push-to-talk.
  auto binding = std::make_shared<HotkeyBinding>();
  run_hotkey_listener(binding, std::make_shared<std::atomic<bool>>(false), callbacks,
                      [&](const platform::InputCallback& deliver) -> std::expected<void, std::string> {
                        // Marks the moment the source runs, which shows that "started" is reported
                        // before it.
                        calls.push_back("listening");
                        deliver({InputKind::KeyDown, KeyIdentity::AltGr});
                        deliver({InputKind::KeyUp, KeyIdentity::AltGr});
                        // The source ends with an error, and "ended" must still be reported, once
                        // and last.
                        return std::unexpected("sem servidor");
                      });
  EXPECT_THAT(calls, testing::ElementsAre("started", "listening", "start", "stop", "ended"));
}

}  // namespace
}  // namespace parlivo::hotkey
