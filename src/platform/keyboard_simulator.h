#pragma once
// Simulated key presses, as the paste shortcut needs them.

#include <expected>
#include <memory>
#include <string>

namespace parlivo::platform {

enum class SimulatedKey {
  Control,  // the left Control key
  V,        // whichever key types a lower-case "v" in the active layout
};

enum class KeyDirection { Press, Release, Click };

// Threads: one thread at a time; the keystroke is sent and flushed before `key` returns.
class KeyboardSimulator {
 public:
  virtual ~KeyboardSimulator() = default;
  virtual std::expected<void, std::string> key(SimulatedKey key, KeyDirection direction) = 0;
};

// A simulator on its own X connection through the XTEST extension. Fails without a display or
// without XTEST on the server.
std::expected<std::unique_ptr<KeyboardSimulator>, std::string> make_xtest_keyboard();

}  // namespace parlivo::platform
