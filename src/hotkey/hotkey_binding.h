#pragma once
// The dictation key as the listener thread reads it at every key event; the settings rewrite it
// whenever they change. The key is held by its identity, so an event is matched without a lock
// or a text comparison.

#include "base/name_table.h"
#include "platform/global_input.h"

#include <array>
#include <atomic>
#include <string_view>

namespace parlivo::hotkey {

struct HotkeyBinding {
  // AltGr, ControlRight, MetaRight (either logo key) or F8.
  std::atomic<platform::KeyIdentity> key{platform::KeyIdentity::AltGr};
  std::atomic<bool> push_to_talk{true};
};

struct DictationKeyName {
  platform::KeyIdentity key;
  std::string_view name;
};

// The keys the settings offer, by the name they store.
inline constexpr std::array<DictationKeyName, 4> DICTATION_KEYS{{
    {platform::KeyIdentity::AltGr, "AltGr"},
    {platform::KeyIdentity::ControlRight, "ControlRight"},
    {platform::KeyIdentity::MetaRight, "MetaRight"},
    {platform::KeyIdentity::F8, "F8"},
}};

// The key a stored name stands for; every other text means AltGr.
constexpr platform::KeyIdentity dictation_key(std::string_view name) {
  for (const DictationKeyName& entry : DICTATION_KEYS) {
    if (entry.name == name) return entry.key;
  }
  return platform::KeyIdentity::AltGr;
}

// The stored name of a dictation key; "AltGr" for a key the settings do not offer.
constexpr std::string_view dictation_key_name(platform::KeyIdentity key) {
  for (const DictationKeyName& entry : DICTATION_KEYS) {
    if (entry.key == key) return entry.name;
  }
  return "AltGr";
}

// How the key drives a dictation: held while speaking, or pressed once to start and once to stop.
enum class TriggerMode { PushToTalk, Toggle };

// The names the settings store.
inline constexpr std::array<Named<TriggerMode>, 2> TRIGGER_MODE_NAMES{
    {{TriggerMode::PushToTalk, "push-to-talk"}, {TriggerMode::Toggle, "toggle"}}};

// The mode a stored name stands for: exactly "toggle" is toggle, every other text push-to-talk.
constexpr TriggerMode trigger_mode(std::string_view name) {
  return value_named<TriggerMode>(TRIGGER_MODE_NAMES, name).value_or(TriggerMode::PushToTalk);
}

}  // namespace parlivo::hotkey
