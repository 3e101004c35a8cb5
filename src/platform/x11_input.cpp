/*
 * Reports key, button, wheel and motion activity from the whole X session to a callback, on the
 * calling thread, until a stop is requested. The listener subscribes to XInput 2 raw events on a
 * private connection's root window, then alternates between draining Xlib's queue and sleeping in
 * poll. Each raw event is translated first, and a table of held keys may put a missing release
 * ahead of a press. The stop token reaches the sleeping thread through an eventfd.
 */
#include "platform/global_input.h"
#include "platform/x11_display.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <format>
#include <optional>
#include <set>
#include <utility>

namespace parlivo::platform {

// Some layouts put ISO_Level3_Shift on the right Alt key and others keep Alt_R, so both count as
// AltGr. Unlisted keys, the left Control included, become Other.
KeyIdentity key_identity_from_keysym(std::uint64_t keysym) {
  switch (keysym) {
    case XK_ISO_Level3_Shift:
    case XK_Alt_R: return KeyIdentity::AltGr;
    case XK_Control_R: return KeyIdentity::ControlRight;
    case XK_F8: return KeyIdentity::F8;
    case XK_Super_L: return KeyIdentity::MetaLeft;
    case XK_Super_R: return KeyIdentity::MetaRight;
    default: return KeyIdentity::Other;
  }
}

namespace {

// Wakes the poll below when a stop is requested from another thread.
class StopSignal {
 public:
  // A stop requested earlier still counts: the stop_callback constructor then runs Wake at once,
  // so the eventfd is readable before the first poll.
  explicit StopSignal(std::stop_token stop) : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (stop.stop_possible()) callback_.emplace(stop, Wake{fd_});
  }
  ~StopSignal() {
    // Goes before the close: reset waits for a Wake running on another thread, which could
    // otherwise write to a closed or reused descriptor.
    callback_.reset();
    if (fd_ >= 0) close(fd_);
  }
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;
  int fd() const { return fd_; }

 private:
  struct Wake {
    int fd;
    void operator()() const {
      const std::uint64_t one = 1;
      [[maybe_unused]] auto written = write(fd, &one, sizeof one);
    }
  };
  int fd_;
  std::optional<std::stop_callback<Wake>> callback_;
};

std::optional<InputEvent> translate(Display* display, const XIRawEvent& raw) {
  switch (raw.evtype) {
    case XI_RawKeyPress:
    case XI_RawKeyRelease: {
      // Group 0, level 0 is the key's base symbol whatever layout group or modifier is active, so
      // pressing Shift midway does not change a key's identity.
      const KeySym keysym = XkbKeycodeToKeysym(display, static_cast<KeyCode>(raw.detail), 0, 0);
      return InputEvent{raw.evtype == XI_RawKeyPress ? InputKind::KeyDown : InputKind::KeyUp,
                        key_identity_from_keysym(keysym)};
    }
    case XI_RawButtonPress:
    case XI_RawButtonRelease: {
      // Buttons 4 to 7 are the wheel's steps.
      if (raw.detail >= 4 && raw.detail <= 7) {
        // A wheel step arrives as a press and a release; dropping the release makes it one Wheel
        // event.
        if (raw.evtype == XI_RawButtonRelease) return std::nullopt;
        return InputEvent{InputKind::Wheel};
      }
      return InputEvent{raw.evtype == XI_RawButtonPress ? InputKind::ButtonDown : InputKind::ButtonUp};
    }
    case XI_RawMotion: return InputEvent{InputKind::Move};
    default: return std::nullopt;
  }
}

// Raw key events are the keyboards' own presses and releases: the server's auto-repeat sends none.
// A second press of a key a keyboard holds down therefore means its release never reached us
// (a keyboard unplugged or asleep while the key was down, a synthetic press left unreleased);
// the release is delivered before the press, so the press counts as the new one it is.
class PressedKeys {
 public:
  // Whether the release of this key of this keyboard is missing before this press.
  bool press_missed_release(const XIRawEvent& raw) { return !down_.insert({raw.sourceid, raw.detail}).second; }
  void release(const XIRawEvent& raw) { down_.erase({raw.sourceid, raw.detail}); }

 private:
  std::set<std::pair<int, int>> down_;  // (source device, key code)
};

std::expected<int, std::string> select_raw_events(PrivateDisplay& connection) {
  Display* display = connection.get();
  int opcode = 0, first_event = 0, first_error = 0;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &first_event, &first_error))
    return std::unexpected("o servidor X não oferece a extensão XInputExtension");
  int major = 2, minor = 2;
  if (XIQueryVersion(display, &major, &minor) != Success || major < 2)
    return std::unexpected(std::format("o servidor X oferece XInput {}.{}, mas a escuta precisa de XInput 2", major, minor));

  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  for (int type : {XI_RawKeyPress, XI_RawKeyRelease, XI_RawButtonPress, XI_RawButtonRelease, XI_RawMotion})
    XISetMask(bits, type);
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
  XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
  // Xlib only queues the selection; this round trip makes the server answer, so a refusal is
  // recorded before take_error reads it.
  XSync(display, False);
  if (connection.lost()) return std::unexpected(LOST_CONNECTION);
  if (int code = connection.take_error())
    return std::unexpected(std::format("o servidor X recusou os eventos de teclado e mouse (erro X {})", code));
  return opcode;
}

}  // namespace

std::expected<void, std::string> listen_x11_input(const InputCallback& on_event, std::stop_token stop) {
  StopSignal stop_signal(stop);
  auto connection = PrivateDisplay::open();
  if (!connection) return std::unexpected(connection.error());
  auto opcode = select_raw_events(*connection);
  if (!opcode) return std::unexpected(opcode.error());

  Display* display = connection->get();
  PressedKeys pressed;
  pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {stop_signal.fd(), POLLIN, 0}};
  while (!stop.stop_requested()) {
    // Emptied before poll, because events Xlib has already read no longer make the socket readable
    // and would sit unseen until the next input.
    while (XPending(display) > 0 && !connection->lost()) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
        continue;
      }
      XGenericEventCookie& cookie = event.xcookie;
      if (cookie.type != GenericEvent || cookie.extension != *opcode || !XGetEventData(display, &cookie)) continue;
      const auto& raw = *static_cast<const XIRawEvent*>(cookie.data);
      const auto translated = translate(display, raw);
      bool missed_release = false;
      if (raw.evtype == XI_RawKeyPress) missed_release = pressed.press_missed_release(raw);
      if (raw.evtype == XI_RawKeyRelease) pressed.release(raw);
      // `raw` points into the cookie's data and must not be read after this; `translated` is a
      // copy.
      XFreeEventData(display, &cookie);
      if (!translated) continue;
      // Two F8 presses from one keyboard with no release between them reach the callback as
      // KeyDown, KeyUp, KeyDown.
      if (missed_release) on_event({InputKind::KeyUp, translated->key});
      on_event(*translated);
    }
    if (connection->lost()) return std::unexpected(LOST_CONNECTION);
    if (stop.stop_requested()) break;
    // Needs no timeout: a stop requested just after the check above leaves the eventfd readable,
    // so the wait ends at once. EINTR only goes round the loop again.
    if (poll(fds, 2, -1) < 0 && errno != EINTR)
      return std::unexpected(std::format("falha ao aguardar eventos do servidor X (errno {})", errno));
  }
  return {};
}

}  // namespace parlivo::platform
