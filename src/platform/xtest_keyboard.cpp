/*
 * Simulates V and Control keystrokes through the XTEST extension on a private X connection. The
 * factory opens the connection, checks for the extension and moves the connection into the
 * keyboard object, which then owns it. Each keystroke looks up its key code in the current layout,
 * sends the fake events and waits for the server, so that a refusal comes back as that call's
 * error.
 */
#include "platform/keyboard_simulator.h"
#include "platform/x11_display.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <format>
#include <initializer_list>

namespace parlivo::platform {
namespace {

// The key that gives one of `wanted` at the first level of the group in use. Read afresh at
// every use, since the user may switch layouts while Parlivo runs.
KeyCode key_typing(Display* display, std::initializer_list<KeySym> wanted) {
  XkbStateRec state{};
  XkbGetState(display, XkbUseCoreKbd, &state);
  XkbDescPtr keyboard = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
  if (!keyboard) return 0;
  KeyCode found = 0;
  for (KeySym symbol : wanted) {
    for (int code = keyboard->min_key_code; code <= keyboard->max_key_code && !found; ++code) {
      const int groups = XkbKeyNumGroups(keyboard, code);
      if (groups == 0) continue;
      // A key may have fewer groups than the layout in use: with group 1 active, a Control key
      // that has a single group is read at group 0.
      const int group = state.group < groups ? state.group : 0;
      if (XkbKeySymEntry(keyboard, code, 0, group) == symbol) found = static_cast<KeyCode>(code);
    }
    // The order of `wanted` is a preference: the whole keyboard is searched for the left Control
    // before the right one is considered.
    if (found) break;
  }
  XkbFreeKeyboard(keyboard, 0, True);
  return found;
}

class XTestKeyboard final : public KeyboardSimulator {
 public:
  explicit XTestKeyboard(PrivateDisplay connection) : connection_(std::move(connection)) {}

  std::expected<void, std::string> key(SimulatedKey key, KeyDirection direction) override {
    if (connection_.lost()) return std::unexpected(LOST_CONNECTION);
    Display* display = connection_.get();
    const KeyCode code = key == SimulatedKey::V ? key_typing(display, {XK_v})
                                                : key_typing(display, {XK_Control_L, XK_Control_R});
    if (code == 0)
      return std::unexpected(key == SimulatedKey::V ? "nenhuma tecla digita \"v\" no layout de teclado atual"
                                                    : "nenhuma tecla Control no layout de teclado atual");
    bool sent = true;
    if (direction != KeyDirection::Release) sent = XTestFakeKeyEvent(display, code, True, CurrentTime) && sent;
    // The call stands before `&& sent`, so the release still goes out when the press reported
    // failure. A direction that is neither Press nor Release runs both lines.
    if (direction != KeyDirection::Press) sent = XTestFakeKeyEvent(display, code, False, CurrentTime) && sent;
    // Flushes the events and waits until the server has handled them; without it the error check
    // below could miss this key's error and the next call would report it.
    XSync(display, False);
    if (connection_.lost()) return std::unexpected(LOST_CONNECTION);
    if (int error = connection_.take_error())
      return std::unexpected(std::format("o servidor X recusou a tecla simulada (erro X {})", error));
    if (!sent) return std::unexpected("o servidor X recusou a tecla simulada");
    return {};
  }

 private:
  PrivateDisplay connection_;
};

}  // namespace

std::expected<std::unique_ptr<KeyboardSimulator>, std::string> make_xtest_keyboard() {
  auto connection = PrivateDisplay::open();
  if (!connection) return std::unexpected(connection.error());
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(connection->get(), &event_base, &error_base, &major, &minor))
    return std::unexpected("o servidor X não oferece a extensão XTEST");
  return std::make_unique<XTestKeyboard>(std::move(*connection));
}

}  // namespace parlivo::platform
