// A program that runs `relaunch_app` through the dispatcher the first time it starts, and the
// second time writes the arguments it was started with into the record file (its first
// argument).

#include "core/app_state.h"
#include "fake_shell.h"
#include "presentation/commands/dispatcher.h"

#include <filesystem>
#include <fstream>
#include <iostream>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::filesystem::path record = argv[1];
  if (std::filesystem::exists(record)) {
    std::ofstream out(record, std::ios::app);
    for (int i = 0; i < argc; ++i) out << (i ? " " : "") << argv[i];
    out << "\n";
    return 0;
  }
  std::ofstream(record) << "first\n";
  using namespace parlivo;
  auto shell = std::make_shared<test::FakeShell>();
  auto state = make_app_state(AppConfig{}, SpeechEngine{}, audio::AudioService{});
  commands::Reply reply([](commands::CommandAnswer answer) { std::cerr << answer.json << "\n"; });
  commands::invoke_handler({shell, state}, commands::CommandRequest{.name = "relaunch_app", .window_label = "settings"}, reply);
  return 3;  // only reached when the restart failed
}
