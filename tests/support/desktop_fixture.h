#pragma once
// The desktop around the keyboard tests: xdotool and xclip runs, the paste target window, and
// the GTK main loop of the test process.

#include "test_support.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace parlivo::test {

// Runs what the main loop of the test process has to do (answering clipboard requests).
inline void pump_main_loop() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Runs a command to its end while the main loop goes on; its standard output, or nullopt when
// it failed.
inline std::optional<std::string> run_tool(std::vector<std::string> argv, bool pump = false) {
  Child child(std::move(argv));
  const bool ended = wait_until([&] {
    if (pump) pump_main_loop();
    return !child.running();
  });
  if (!ended || child.wait() != 0) {
    ADD_FAILURE() << "command failed: " << child.stderr_text();
    return std::nullopt;
  }
  return child.stdout_text();
}

inline void xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  run_tool(std::move(args));
}

// The clipboard's text as another application receives it.
inline std::optional<std::string> clipboard_text(bool pump, const std::string& target = "UTF8_STRING") {
  return run_tool({"xclip", "-selection", "clipboard", "-t", target, "-o"}, pump);
}

class PasteTarget {
 public:
  PasteTarget() : child_({PASTE_TARGET}) {
    const bool ready = wait_until([&] {
      pump_main_loop();
      return has_line("ready");
    });
    if (!ready) ADD_FAILURE() << "the paste target did not get the focus: " << child_.stderr_text();
  }

  // The entry's text after its last change.
  std::string text() const {
    std::string last;
    for (const auto& line : lines())
      if (line.starts_with("text:")) last = line.substr(5);
    return last;
  }

  bool has_line(const std::string& wanted) const {
    for (const auto& line : lines())
      if (line == wanted) return true;
    return false;
  }

  bool wait_for_text(const std::string& wanted) const {
    return wait_until([&] {
      pump_main_loop();
      return text() == wanted;
    });
  }

 private:
  std::vector<std::string> lines() const {
    std::vector<std::string> result;
    std::istringstream stream(child_.stdout_text());
    for (std::string line; std::getline(stream, line);) result.push_back(line);
    return result;
  }

  Child child_;
};

}  // namespace parlivo::test
