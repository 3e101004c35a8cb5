#pragma once
// A display connection of Parlivo's own (key listener, key simulator). Xlib's defaults end the
// process on a lost connection or a protocol error, and GDK's handlers do the same for every
// display in the process; on these connections both become states the owner reads instead.
// Only platform code includes this header.
//
// Threads: a connection is used by one thread at a time.

#include <X11/Xlib.h>

#include <expected>
#include <memory>
#include <string>

namespace parlivo::platform {

// The error of any use of a connection whose server went away.
inline constexpr const char* LOST_CONNECTION = "a conexão com o servidor X foi perdida";

class PrivateDisplay {
 public:
  // Connects to the server named by DISPLAY; the error names the display that failed.
  static std::expected<PrivateDisplay, std::string> open();

  PrivateDisplay(PrivateDisplay&&) noexcept;
  PrivateDisplay& operator=(PrivateDisplay&&) noexcept;
  ~PrivateDisplay();

  Display* get() const;
  // The server went away; no further request on this connection does anything.
  bool lost() const;
  // The code of the first protocol error since the last call, 0 when there was none.
  int take_error();

  struct Faults;

 private:
  explicit PrivateDisplay(Display* display);
  Display* display_ = nullptr;
  std::unique_ptr<Faults> faults_;
};

}  // namespace parlivo::platform
