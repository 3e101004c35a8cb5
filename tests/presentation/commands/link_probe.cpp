// A program that opens each of its arguments with `open_external_link` and writes one line per
// link: "aberto", or the error. GLib reads the XDG folders, and with them the default link
// handler, once per process: a test gives each desktop of its own a process of its own.

#include "presentation/commands/window_commands.h"

#include <iostream>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const auto opened = parlivo::commands::open_external_link(argv[i]);
    std::cout << (opened ? std::string("aberto") : opened.error()) << "\n";
  }
  return 0;
}
