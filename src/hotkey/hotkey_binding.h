#pragma once
// The dictation key as the listener thread reads it at every key event; the settings rewrite it
// whenever they change.

#include "shared_cell.h"

#include <atomic>
#include <string>

namespace parlivo::hotkey {

struct HotkeyBinding {
  Guarded<std::string> key{"AltGr"};  // "AltGr", "ControlRight", "MetaRight" or "F8"
  std::atomic<bool> push_to_talk{true};
};

}  // namespace parlivo::hotkey
